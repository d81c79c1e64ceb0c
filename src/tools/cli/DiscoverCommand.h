#pragma once

#include <string>
#include <vector>

#include "KavZelnorExt.h"

namespace zelnor {

// The default and the bounds of zelnor discover --timeout, in seconds.
constexpr double DefaultDiscoverSeconds = 2.0;
constexpr double MinDiscoverSeconds = 0.1;
constexpr double MaxDiscoverSeconds = ZLX_MAX_DISCOVER_TIMEOUT_MS / 1000.0;

// The servers that answered a browse of timeoutSeconds, through the
// extension library; ECliError where it could not browse.
std::vector<ZLX_SERVER> DiscoverServers(double timeoutSeconds);

// One line per server: instance name, host, address, version, and each
// port with its device state ("in0 60688 working").
std::string DiscoverTable(const std::vector<ZLX_SERVER>& servers);

// [{"name":"lab-pc","host":"lab-pc.local","address":"10.0.0.5",
// "version":"1.0.0","ports":[{"name":"in0","tcp_port":60688,
// "tag":"00A5ED10","working":true,"status":0,"meaning":"working"},...]},...]
// with the keys zelnor status --json gives ports where they mean the same.
std::string DiscoverJson(const std::vector<ZLX_SERVER>& servers);

// zelnor discover's exit status: 0 when one or more servers answered, 1
// when none did.
int DiscoverExitCode(const std::vector<ZLX_SERVER>& servers);

}  // namespace zelnor
