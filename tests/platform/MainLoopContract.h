#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/MainLoop.h"

namespace zelnor {

// The rules every main loop keeps, as one suite that each implementation
// instantiates with a factory of its own:
//   INSTANTIATE_TEST_SUITE_P(Plain, MainLoopContract,
//                            testing::Values(TMainLoopFactory{"Plain", &CreatePlain}));
// The factory runs on the test's thread, which becomes the loop's main thread.
struct TMainLoopFactory {
  std::string Name;
  std::function<std::unique_ptr<TMainLoop>()> Create;
};

void PrintTo(const TMainLoopFactory& factory, std::ostream* out);

class MainLoopContract : public testing::TestWithParam<TMainLoopFactory> {
protected:
  void SetUp() override { Loop = GetParam().Create(); }

  std::unique_ptr<TMainLoop> Loop;
};

}  // namespace zelnor
