// The client library page's minimal C program, cut out of the page at build
// time, run against the real server on its default simulated devices in a
// network namespace of its own: it must show packets, not an empty first read.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "ServerProcess.h"
#include "support/NetNamespace.h"

using namespace zelnor;

namespace {

constexpr uint32_t Generous = 30000;
// What the program promises: five packets of a default simulated input.
constexpr int PacketsShown = 5;
const std::regex PacketLine(R"(packet [1-5]: 22 bytes, first [0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2})");

struct TRun {
  int Status = -1;
  std::string Output;
};

TRun RunExample() {
  TRun run;
  FILE* pipe = popen(README_EXAMPLE_PATH, "r");
  if (pipe == nullptr) return run;
  char block[256];
  while (fgets(block, sizeof block, pipe) != nullptr) run.Output += block;
  run.Status = pclose(pipe);
  return run;
}

TEST(ReadmeExample, ShowsPacketsFromTheServer) {
  if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  TServerProcess server({"--headless"}, {{"KAVUSB_SIM", std::nullopt}});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.WaitForPorts(Generous)) << server.Errors();

  TRun run = RunExample();
  ASSERT_TRUE(WIFEXITED(run.Status)) << run.Output;
  EXPECT_EQ(WEXITSTATUS(run.Status), 0) << run.Output;
  int lines = 0;
  for (std::sregex_iterator line(run.Output.begin(), run.Output.end(), PacketLine), end; line != end; ++line)
    ++lines;
  EXPECT_EQ(lines, PacketsShown) << run.Output;
}

}  // namespace
