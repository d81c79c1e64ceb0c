#include "server/app/MetricsText.h"

#include <functional>
#include <string_view>

#include "server/app/ServUnit.h"

namespace zelnor {

namespace {

// One family: its help and type lines, then a sample per port, or several
// when it has a second label.
class TFamilyWriter {
public:
  TFamilyWriter(std::string& page, std::span<const TPortMetrics> ports) : FPage(page), FPorts(ports) {}

  void Family(std::string_view name, std::string_view type, std::string_view help,
              const std::function<uint64_t(const TPortMetrics&)>& value) {
    Header(name, type, help);
    for (const TPortMetrics& port : FPorts) Sample(name, port, "", value(port));
  }

  // A family of the counter table: one sample per port and counter of the
  // family, those of a labelled family told apart by the label.
  void CounterFamily(const protocol::TCounterFamily& family) {
    Header(family.Metric, "counter", family.Help);
    for (const TPortMetrics& port : FPorts)
      for (const protocol::TCounterDef& counter : protocol::CounterTable) {
        if (counter.Family != &family) continue;
        std::string label;
        if (!family.Label.empty())
          label = "," + std::string(family.Label) + "=\"" + std::string(counter.LabelValue) + "\"";
        Sample(family.Metric, port, label, port.Counts.*counter.Field);
      }
  }

private:
  void Header(std::string_view name, std::string_view type, std::string_view help) {
    FPage.append("# HELP ").append(name).append(" ").append(help).append("\n");
    FPage.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }

  void Sample(std::string_view name, const TPortMetrics& port, const std::string& moreLabels, uint64_t value) {
    // Port names are letters and digits, so they need no escaping.
    FPage.append(name).append("{port=\"").append(port.Name).append("\"").append(moreLabels).append("} ");
    FPage.append(std::to_string(value)).append("\n");
  }

  std::string& FPage;
  std::span<const TPortMetrics> FPorts;
};

}  // namespace

std::vector<TPortMetrics> ReadPortMetrics(TServUnit& server) {
  std::vector<TPortMetrics> ports;
  for (size_t index = 0; index < ServerCount; ++index) {
    TPortServer& port = server.Server(index);
    ports.push_back({.Name = PortLayout[index].Port.Name(),
                     .Counts = port.ReadCounts(),
                     .Connections = static_cast<int32_t>(port.ClientCount())});
  }
  return ports;
}

std::string PrometheusText(std::span<const TPortMetrics> ports) {
  std::string page;
  TFamilyWriter writer(page, ports);
  const protocol::TCounterFamily* written = nullptr;
  for (const protocol::TCounterDef& counter : protocol::CounterTable) {
    // The rows of a family are neighbours in the table.
    if (counter.Family == written) continue;
    written = counter.Family;
    writer.CounterFamily(*counter.Family);
  }
  writer.Family("zelnor_packets_queued", "gauge", "Packets queued now.",
                [](const TPortMetrics& port) { return static_cast<uint64_t>(std::max(port.Counts.Queued, 0)); });
  writer.Family("zelnor_connections", "gauge", "Client connections open now.",
                [](const TPortMetrics& port) { return static_cast<uint64_t>(std::max(port.Connections, 0)); });
  writer.Family("zelnor_port_working", "gauge", "1 while the port's device works, else 0.",
                [](const TPortMetrics& port) { return port.Counts.Working ? 1u : 0u; });
  writer.Family("zelnor_port_status", "gauge", "The device status the port reports (0 is success).",
                [](const TPortMetrics& port) { return port.Counts.Status; });
  return page;
}

}  // namespace zelnor
