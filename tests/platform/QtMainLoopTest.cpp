/*
 * Runs the shared main-loop contract against TQtMainLoop, with the instance named "Qt".
 */
#include "MainLoopContract.h"
#include "platform/QtMainLoop.h"

using namespace zelnor;

namespace {

INSTANTIATE_TEST_SUITE_P(Qt, MainLoopContract,
                         testing::Values(TMainLoopFactory{"Qt", [] { return std::make_unique<TQtMainLoop>(); }}),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
