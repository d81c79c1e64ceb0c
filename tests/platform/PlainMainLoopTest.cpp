/*
 * Runs the shared main-loop contract against TPlainMainLoop, with the instance named "Plain".
 */
#include "MainLoopContract.h"
#include "platform/PlainMainLoop.h"

using namespace zelnor;

namespace {

INSTANTIATE_TEST_SUITE_P(Plain, MainLoopContract,
                         testing::Values(TMainLoopFactory{"Plain", [] { return std::make_unique<TPlainMainLoop>(); }}),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
