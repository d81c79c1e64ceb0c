#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServerProcess.h"

namespace zelnor {

// Starts the server headless on the simulated devices the setting names
// (none: the defaults), once any server held before has gone, and waits up
// to timeoutMs for its four ports; the calling test fails when it does not
// come up.
inline void StartHeadlessServer(std::unique_ptr<TServerProcess>& server, const std::optional<std::string>& devices,
                                uint32_t timeoutMs) {
  server.reset();
  server = std::make_unique<TServerProcess>(std::vector<std::string>{"--headless"},
                                            TServerProcess::TEnvironment{{"KAVUSB_SIM", devices}});
  ASSERT_TRUE(server->Started());
  ASSERT_TRUE(server->WaitForPorts(timeoutMs)) << server->Errors();
}

}  // namespace zelnor
