#include "tools/cli/StatusReport.h"

#include <algorithm>

#include "tools/cli/CliError.h"

namespace {

constexpr int ExitAllWork = 0;
constexpr int ExitSomeSilent = 1;
constexpr int ExitSomeNotWorking = 3;

std::string YesNo(bool value) { return value ? "yes" : "no"; }

std::string ConnectMeaning(const TPortStatus& port) {
  if (port.ConnectTimedOut) return "no connection within " + std::to_string(ProbeConnectTimeoutMs) + " ms";
  return ResultMeaning(port.ConnectCode);
}

std::string SilenceMeaning(const TPortStatus& port) {
  switch (port.Silence) {
    case TChunkAsker::TFailure::ConnectionEnded:
      return "connection closed without an answer";
    case TChunkAsker::TFailure::Unreadable:
      return "the answer does not read as one";
    default:
      return "no answer within " + std::to_string(ProbeReplyTimeoutMs) + " ms";
  }
}

// The last column: the device status with its meaning, or why there is none.
std::string StatusText(const TPortStatus& port) {
  if (!port.Reachable()) return std::to_string(port.ConnectCode) + ": " + ConnectMeaning(port);
  if (!port.Answered) return SilenceMeaning(port);
  return std::to_string(port.DeviceStatus) + ": " + DeviceStatusMeaning(port.DeviceStatus);
}

std::string JsonString(const std::string& text) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      quoted += std::string("\\u00") + Hex[byte >> 4] + Hex[byte & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// A counter's cell, "-" when the server does not report counters.
std::string CountText(const TPortStatus& port, uint64_t (*count)(const TPortCounts&)) {
  return port.Counts ? std::to_string(count(*port.Counts)) : std::string("-");
}

std::string CountsJson(const TPortCounts& counts) {
  const std::pair<const char*, uint64_t> members[] = {
      {"queued", static_cast<uint64_t>(counts.Queued)},
      {"packets", counts.Packets},
      {"packets_dropped", PacketsDropped(counts)},
      {"queue_full_drops", counts.QueueFullDrops},
      {"too_long_drops", counts.TooLongDrops},
      {"device_bytes", counts.DeviceBytes},
      {"device_failures", counts.DeviceFailures},
      {"device_reconnects", counts.DeviceReconnects},
      {"connections_accepted", counts.ConnectionsAccepted},
      {"connections_cut_off", counts.ConnectionsCutOff},
      {"requests", counts.Requests},
  };
  std::string json = "{";
  for (const auto& [name, value] : members)
    json += (json.size() > 1 ? ",\"" : "\"") + std::string(name) + "\":" + std::to_string(value);
  return json + "}";
}

struct TColumn {
  const char* Title;
  std::string (*Cell)(const TPortStatus&);
};

const TColumn Columns[] = {
    {"PORT", [](const TPortStatus& p) { return p.Port.Name(); }},
    {"TCP", [](const TPortStatus& p) { return std::to_string(p.Port.TcpPort()); }},
    {"REACHABLE", [](const TPortStatus& p) { return YesNo(p.Reachable()); }},
    {"WORKING", [](const TPortStatus& p) { return p.Answered ? YesNo(p.Working) : std::string("-"); }},
    {"PACKETS", [](const TPortStatus& p) { return CountText(p, [](const TPortCounts& c) { return c.Packets; }); }},
    {"DROPPED", [](const TPortStatus& p) { return CountText(p, PacketsDropped); }},
    {"STATUS", StatusText},
};

}  // namespace

std::string StatusTable(const std::string& host, const std::vector<TPortStatus>& ports) {
  std::vector<std::vector<std::string>> rows;
  rows.emplace_back();
  for (const TColumn& column : Columns) rows.back().push_back(column.Title);
  for (const TPortStatus& port : ports) {
    rows.emplace_back();
    for (const TColumn& column : Columns) rows.back().push_back(column.Cell(port));
  }
  std::vector<size_t> widths(std::size(Columns), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  std::string table = "server " + host + "\n";
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    table += line + "\n";
  }
  return table;
}

std::string StatusJson(const std::string& host, const std::vector<TPortStatus>& ports) {
  std::string json = "{\"host\":" + JsonString(host) + ",\"ports\":[";
  for (size_t i = 0; i < ports.size(); ++i) {
    const TPortStatus& port = ports[i];
    if (i > 0) json += ",";
    json += "{\"name\":" + JsonString(port.Port.Name()) + ",\"tcp_port\":" + std::to_string(port.Port.TcpPort()) +
            ",\"reachable\":" + (port.Reachable() ? "true" : "false");
    if (!port.Reachable()) {
      json += ",\"error\":" + std::to_string(port.ConnectCode) + ",\"meaning\":" + JsonString(ConnectMeaning(port)) +
              "}";
      continue;
    }
    json += std::string(",\"answered\":") + (port.Answered ? "true" : "false");
    if (port.Answered)
      json += std::string(",\"working\":") + (port.Working ? "true" : "false") +
              ",\"status\":" + std::to_string(port.DeviceStatus) + ",\"meaning\":" +
              JsonString(DeviceStatusMeaning(port.DeviceStatus)) +
              ",\"counters\":" + (port.Counts ? CountsJson(*port.Counts) : std::string("null"));
    else
      json += ",\"meaning\":" + JsonString(SilenceMeaning(port));
    json += "}";
  }
  return json + "]}\n";
}

int StatusExitCode(const std::vector<TPortStatus>& ports) {
  if (std::any_of(ports.begin(), ports.end(), [](const TPortStatus& p) { return !p.Answered; })) return ExitSomeSilent;
  if (std::any_of(ports.begin(), ports.end(), [](const TPortStatus& p) { return !p.Working; }))
    return ExitSomeNotWorking;
  return ExitAllWork;
}
