/*
 * Browses the network for servers through the extension library. It renders the answers either as
 * a text table or as JSON, and gives the exit status that says whether any server answered.
 * DiscoverServers fills a vector sized to the library's maximum and trims it to the number found.
 * Both renderers walk each server's ports within both portCount and the fixed port array, and both
 * use PortName, so the two forms name ports alike.
 */
#include "tools/cli/DiscoverCommand.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "tools/cli/CliError.h"

namespace zelnor {

namespace {

std::string PortName(const ZLX_FOUND_PORT& port) { return ZLX_PortName(port.isInput, port.index); }

std::string StateText(const ZLX_FOUND_PORT& port) {
  // A port that is down shows its raw status number, e.g. status 3 gives "down (status 3)".
  return port.working ? "working" : "down (status " + std::to_string(port.status) + ")";
}

std::string TagText(uint32_t tag) {
  // Eight digits plus the terminating null; %08X pads with zeros, so tag 0xA5ED10 prints as
  // 00A5ED10.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(tag));
  return text;
}

nlohmann::ordered_json PortJson(const ZLX_FOUND_PORT& port) {
  return {{"name", PortName(port)},        {"tcp_port", port.tcpPort},   {"tag", TagText(port.tag)},
          {"working", port.working != 0}, {"status", port.status}, {"meaning", DeviceStatusMeaning(port.status)}};
}

}  // namespace

std::vector<ZLX_SERVER> DiscoverServers(double timeoutSeconds) {
  std::vector<ZLX_SERVER> servers(ZLX_MAX_SERVERS_FOUND);
  // Every entry carries its own size, as the library asks of its structs.
  for (ZLX_SERVER& server : servers) server.size = sizeof server;
  uint32_t found = 0;
  // Rounded to whole milliseconds: 0.1 s becomes 100 and 2.5 s becomes 2500.
  const auto timeoutMs = static_cast<uint32_t>(std::lround(timeoutSeconds * 1000));
  const int32_t result = ZLX_Discover(timeoutMs, servers.data(), static_cast<uint32_t>(servers.size()), &found);
  if (result != 0) throw ECliError("cannot browse the network: " + std::to_string(result) + ": " + ResultMeaning(result));
  // min keeps the vector within the entries that were passed, even if found were larger.
  servers.resize(std::min<size_t>(found, servers.size()));
  return servers;
}

std::string DiscoverTable(const std::vector<ZLX_SERVER>& servers) {
  std::string table;
  for (const ZLX_SERVER& server : servers) {
    table += std::string(server.name) + "  " + server.host + "  " + server.address + "  version " + server.version;
    // Both bounds are kept, so a portCount larger than the array never indexes past
    // ZLX_MAX_SERVER_PORTS.
    for (uint32_t index = 0; index < server.portCount && index < ZLX_MAX_SERVER_PORTS; ++index) {
      const ZLX_FOUND_PORT& port = server.ports[index];
      table += "  " + PortName(port) + " " + std::to_string(port.tcpPort) + " " + StateText(port);
    }
    table += "\n";
  }
  return table;
}

std::string DiscoverJson(const std::vector<ZLX_SERVER>& servers) {
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const ZLX_SERVER& server : servers) {
    nlohmann::ordered_json ports = nlohmann::ordered_json::array();
    for (uint32_t index = 0; index < server.portCount && index < ZLX_MAX_SERVER_PORTS; ++index)
      ports.push_back(PortJson(server.ports[index]));
    json.push_back({{"name", server.name},
                    {"host", server.host},
                    {"address", server.address},
                    {"version", server.version},
                    {"ports", ports}});
  }
  // The output is compact and non-ASCII characters are kept as they are; invalid UTF-8 in a
  // server's strings is replaced instead of making dump throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int DiscoverExitCode(const std::vector<ZLX_SERVER>& servers) { return servers.empty() ? 1 : 0; }

}  // namespace zelnor
