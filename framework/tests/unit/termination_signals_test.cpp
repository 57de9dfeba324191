// SIGTERM, SIGHUP and SIGINT reach the program's handler through the event
// loop, also when they come before the loop runs, and never end the process
// by their default action once the program has taken them.
#include "framework/termination_signals.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/event_loop.hpp"

namespace velmor::framework {
namespace {

using namespace std::chrono_literals;

class TerminationSignalsTest : public ::testing::TestWithParam<int> {};
using TerminationSignalsDeathTest = TerminationSignalsTest;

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

// Once it is gone the program is ending: a signal then reaches nothing and
// the process lives on; a watch made later takes the signals again.
TEST_P(TerminationSignalsDeathTest, OnceGoneASignalNoLongerEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int signal = GetParam();
  EXPECT_EXIT(
      {
        {
          TerminationSignals gone([](int) { std::_Exit(2); });
        }
        std::raise(signal);
        int seen = 0;
        TerminationSignals later([&](int s) { seen = s; });
        std::raise(signal);
        run_until([&] { return seen != 0; }, 10s);
        std::_Exit(seen == signal ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsTest,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT), test_name);
INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsDeathTest,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT), test_name);

}  // namespace
}  // namespace velmor::framework
