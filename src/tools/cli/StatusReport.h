#pragma once

#include <string>
#include <vector>

#include "tools/cli/StatusProbe.h"

namespace zelnor {

// How zelnor status shows what the ports told. Each port is one row of the
// table and one object of the JSON list, so that more of what a port tells
// is one more column and one more member.

// A table with a header line: port name, TCP port, reachable, working,
// packets captured or written and packets dropped ("-" from a server that
// does not report them), status (the code and its meaning).
std::string StatusTable(const std::string& host, const std::vector<TPortStatus>& ports);

// {"host":"...","ports":[{"name":"in0","tcp_port":60688,"reachable":true,
// "answered":true,"working":true,"status":0,"meaning":"working",
// "counters":{"queued":0,"packets":12,"packets_dropped":0,...}},...]}
// (counters null from a server that does not report them),
// with "error" and "meaning" instead of the status for a port not reached.
std::string StatusJson(const std::string& host, const std::vector<TPortStatus>& ports);

// The exit status: 0 when every port answered and works, 3 when every port
// answered but one or more do not work, 1 when one or more did not answer.
int StatusExitCode(const std::vector<TPortStatus>& ports);

}  // namespace zelnor
