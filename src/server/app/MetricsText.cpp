#include "server/app/MetricsText.h"

#include <functional>
#include <string_view>

#include "server/app/ServUnit.h"

namespace {

constexpr uint32_t PortIndexMask = 0xF;

std::string PortName(const TPortLayout& layout) {
  const uint32_t index = layout.Tag & PortIndexMask;
  if (layout.IsInput) return "in" + std::to_string(index);
  return index == 0 ? "out" : "out" + std::to_string(index);
}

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

  // A family whose samples also carry label="each of values".
  void LabelledFamily(std::string_view name, std::string_view type, std::string_view help, std::string_view label,
                      std::span<const std::pair<std::string_view, uint64_t TPortCounts::*>> values) {
    Header(name, type, help);
    for (const TPortMetrics& port : FPorts)
      for (const auto& [labelValue, field] : values)
        Sample(name, port, std::string(",") + std::string(label) + "=\"" + std::string(labelValue) + "\"",
               port.Counts.*field);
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

using TCountField = std::pair<std::string_view, uint64_t TPortCounts::*>;

constexpr TCountField DropReasons[] = {
    {"queue_full", &TPortCounts::QueueFullDrops},
    {"too_long", &TPortCounts::TooLongDrops},
};

}  // namespace

std::vector<TPortMetrics> ReadPortMetrics(TServUnit& server) {
  std::vector<TPortMetrics> ports;
  for (size_t index = 0; index < ServerCount; ++index) {
    TPortServer& port = server.Server(index);
    ports.push_back({.Name = PortName(PortLayout[index]),
                     .Counts = port.ReadCounts(),
                     .Connections = static_cast<int32_t>(port.ClientCount())});
  }
  return ports;
}

std::string PrometheusText(std::span<const TPortMetrics> ports) {
  std::string page;
  TFamilyWriter writer(page, ports);
  writer.Family("zelnor_packets_total", "counter",
                "Packets captured from an input device or written to the output device.",
                [](const TPortMetrics& port) { return port.Counts.Packets; });
  writer.LabelledFamily("zelnor_packets_dropped_total", "counter",
                        "Packets lost: pushed out of a full queue by a newer one, or too long to keep.", "reason",
                        DropReasons);
  writer.Family("zelnor_device_bytes_total", "counter",
                "Bytes read from an input device or written to the output device.",
                [](const TPortMetrics& port) { return port.Counts.DeviceBytes; });
  writer.Family("zelnor_device_transfer_failures_total", "counter", "Device transfers that failed.",
                [](const TPortMetrics& port) { return port.Counts.DeviceFailures; });
  writer.Family("zelnor_device_reconnects_total", "counter", "Times the device came back into service.",
                [](const TPortMetrics& port) { return port.Counts.DeviceReconnects; });
  writer.Family("zelnor_connections_accepted_total", "counter", "Client connections accepted.",
                [](const TPortMetrics& port) { return port.Counts.ConnectionsAccepted; });
  writer.Family("zelnor_connections_cut_off_total", "counter", "Client connections cut off for passing a bound.",
                [](const TPortMetrics& port) { return port.Counts.ConnectionsCutOff; });
  writer.Family("zelnor_requests_total", "counter", "Client requests handled.",
                [](const TPortMetrics& port) { return port.Counts.Requests; });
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
