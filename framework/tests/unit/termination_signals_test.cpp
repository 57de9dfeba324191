// SIGTERM, SIGHUP and SIGINT reach the program's handler through the event
// loop, also when they come before the loop runs.
#include "framework/termination_signals.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "framework/event_loop.hpp"

namespace velmor::framework {
namespace {

using namespace std::chrono_literals;

class TerminationSignalsTest : public ::testing::TestWithParam<int> {};

std::string test_name(const ::testing::TestParamInfo<int>& info) {
  return std::string("SIG") + sigabbrev_np(info.param);
}

// A signal that comes while the loop does not turn (a long start) is kept,
// and reaches the handler, once, as soon as the loop turns.
TEST_P(TerminationSignalsTest, ASignalBeforeTheLoopTurnsReachesTheHandlerOnItsFirstTurn) {
  std::vector<int> seen;
  TerminationSignals signals([&](int signal) { seen.push_back(signal); });
  ASSERT_EQ(std::raise(GetParam()), 0);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(run_until([&] { return !seen.empty(); }, 10s));
  EXPECT_EQ(seen, std::vector<int>{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsTest,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT), test_name);

}  // namespace
}  // namespace velmor::framework
