/*
 * Turns the statuses of a server's ports into a fixed-width text table, a JSON document and an
 * exit code. The Columns array drives the table: each entry pairs a title with a function that
 * makes a cell. StatusTable builds every row as strings first, then pads each cell to its column's
 * widest. A port's JSON object stops at the first stage the port did not pass (reach, then
 * answer), and a port that passed both gets its full status. StatusExitCode ranks silence above a
 * device that does not work.
 */
#include "tools/cli/StatusReport.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tools/cli/CliError.h"

namespace zelnor {

namespace {

constexpr int ExitAllWork = 0;
constexpr int ExitSomeSilent = 1;
constexpr int ExitSomeNotWorking = 3;

std::string YesNo(bool value) { return value ? "yes" : "no"; }

std::string ConnectMeaning(const TPortStatus& port) {
  // A connect that ran out its time-out is described by that time-out, not by the library code's
  // meaning.
  if (port.ConnectTimedOut) return "no connection within " + std::to_string(ProbeConnectTimeoutMs) + " ms";
  return ResultMeaning(port.ConnectCode);
}

std::string SilenceMeaning(const TPortStatus& port) {
  switch (port.Silence) {
    case TSilence::ConnectionEnded:
      return "connection closed without an answer";
    case TSilence::Unreadable:
      return "the answer does not read as one";
    // Covers TimedOut. A reachable port without an answer always has its Silence set by ProbePort.
    default:
      return "no answer within " + std::to_string(ProbeReplyTimeoutMs) + " ms";
  }
}

// The last column: the device status with its meaning, or why there is none.
std::string StatusText(const TPortStatus& port) {
  // The checks follow ProbePort's stages, so each row names the first stage that failed.
  if (!port.Reachable()) return std::to_string(port.ConnectCode) + ": " + ConnectMeaning(port);
  if (!port.Answered) return SilenceMeaning(port);
  return std::to_string(port.DeviceStatus) + ": " + DeviceStatusMeaning(port.DeviceStatus);
}

// A counter's cell, "-" when the server does not report counters.
std::string CountText(const TPortStatus& port, uint64_t (*count)(const TPortCounters&)) {
  return port.Counts ? std::to_string(count(*port.Counts)) : std::string("-");
}

// A server without a packets counter shows 0 here, while a server with no counters at all shows
// "-".
uint64_t Packets(const TPortCounters& counts) { return counts.Find(PacketsKey).value_or(0); }
// The dropped cell adds up the family under DroppedKey through Sum; the packets cell takes the
// single counter that Find returns.
uint64_t Dropped(const TPortCounters& counts) { return counts.Sum(DroppedKey); }

// The queue, then the counters of the counter table in its order, the sum
// of a family of counters before them.
nlohmann::ordered_json CountsJson(const TPortCounters& counts) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["queued"] = static_cast<uint64_t>(counts.Raw.queued);
  std::string summed;
  for (uint32_t index = 0; index < ZLX_CounterCount(); ++index) {
    const std::string sumKey = ZLX_CounterSumKey(index);
    // A sum is written once for each run of consecutive counters that share its key, just before
    // the first of them. Three counters in one family give the sum followed by the three.
    if (!sumKey.empty() && sumKey != summed) {
      summed = sumKey;
      json[sumKey] = counts.Sum(sumKey);
    }
    // values is indexed by counter-table position, which is the same index that names the key.
    json[ZLX_CounterKey(index)] = counts.Raw.values[index];
  }
  return json;
}

nlohmann::ordered_json PortJson(const TPortStatus& port) {
  nlohmann::ordered_json json = {
      {"name", port.Port.Name()}, {"tcp_port", port.Port.TcpPort()}, {"reachable", port.Reachable()}};
  if (!port.Reachable()) {
    json["error"] = port.ConnectCode;
    json["meaning"] = ConnectMeaning(port);
    return json;
  }
  json["answered"] = port.Answered;
  if (!port.Answered) {
    json["meaning"] = SilenceMeaning(port);
    return json;
  }
  json["working"] = port.Working;
  json["status"] = port.DeviceStatus;
  json["meaning"] = DeviceStatusMeaning(port.DeviceStatus);
  // Counters are null rather than left out, so a reader always finds the member on an answered
  // port.
  json["counters"] = port.Counts ? CountsJson(*port.Counts) : nlohmann::ordered_json(nullptr);
  return json;
}

struct TColumn {
  const char* Title;
  std::string (*Cell)(const TPortStatus&);
};

// Captureless lambdas convert to the function pointer that Cell holds. A new entry here adds a
// column with its header and cells.
const TColumn Columns[] = {
    {"PORT", [](const TPortStatus& p) { return p.Port.Name(); }},
    {"TCP", [](const TPortStatus& p) { return std::to_string(p.Port.TcpPort()); }},
    {"REACHABLE", [](const TPortStatus& p) { return YesNo(p.Reachable()); }},
    {"WORKING", [](const TPortStatus& p) { return p.Answered ? YesNo(p.Working) : std::string("-"); }},
    {"PACKETS", [](const TPortStatus& p) { return CountText(p, Packets); }},
    {"DROPPED", [](const TPortStatus& p) { return CountText(p, Dropped); }},
    {"STATUS", StatusText},
};

}  // namespace

std::string StatusTable(const std::string& host, const std::vector<TPortStatus>& ports) {
  std::vector<std::vector<std::string>> rows;
  rows.emplace_back();
  // The header row is built like the others, so the column widths also cover the titles.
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
      // Each cell is padded to two spaces past its column's widest cell. The last column is not
      // padded, so lines carry no trailing blanks. With a width of 9, "in0" gets 8 spaces.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    table += line + "\n";
  }
  return table;
}

std::string StatusJson(const std::string& host, const std::vector<TPortStatus>& ports) {
  nlohmann::ordered_json json = {{"host", host}, {"ports", nlohmann::ordered_json::array()}};
  for (const TPortStatus& port : ports) json["ports"].push_back(PortJson(port));
  // Invalid UTF-8 in a host name is replaced rather than thrown for.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int StatusExitCode(const std::vector<TPortStatus>& ports) {
  // Silence is checked first because an unanswered port also has Working false and would otherwise
  // give 3. An empty list gives 0.
  if (std::any_of(ports.begin(), ports.end(), [](const TPortStatus& p) { return !p.Answered; })) return ExitSomeSilent;
  if (std::any_of(ports.begin(), ports.end(), [](const TPortStatus& p) { return !p.Working; }))
    return ExitSomeNotWorking;
  return ExitAllWork;
}

}  // namespace zelnor
