// The real keep-awake launcher with stand-ins for systemd-inhibit found
// first on PATH, and the test display's screen saver extension as the way
// it falls back to.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "app/stages.hpp"
#include "page_driver.hpp"
#include "unit/test_support.hpp"
#include "util/log.hpp"
#include "util/testing/eventually.hpp"
#include "util/testing/temp_dir.hpp"

namespace velmor::app {
namespace {

using test_support::eventually;
using namespace std::chrono_literals;

class KeepAwakeOnTheTestDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
    const char* path = ::getenv("PATH");
    path_.emplace("PATH", bin_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  }

  // A systemd-inhibit that runs `body` (a shell script).
  void inhibitor(const std::string& body) {
    const auto file = bin_ / "systemd-inhibit";
    std::ofstream(file) << "#!/bin/sh\n" << body;
    ::chmod(file.c_str(), 0755);
  }

  test_support::TempDir bin_;
  std::optional<testing::ScopedEnv> path_;
};

TEST_F(KeepAwakeOnTheTestDisplay, AnInhibitorThatEndsHandsOverToTheScreenSaverAtOnce) {
  // As on a machine without a login session.
  inhibitor("echo 'Failed to connect to bus: No such file or directory' >&2\nexit 1\n");
  log::Capture logs;
  auto hold = system_keep_awake_launcher()->start();
  ASSERT_TRUE(hold);
  ASSERT_TRUE(eventually([&] { return logs.count("keep_awake_started") == 2; }, 10s));
  auto failed = logs.find("keep_awake_failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->level, log::Level::Warn);
  EXPECT_EQ(failed->field("way"), "systemd-inhibit");
  EXPECT_EQ(failed->field("reason"),
            "exited with status 1: Failed to connect to bus: No such file or directory");
  const auto events = logs.events();
  std::vector<std::string> ways;
  for (const auto& e : events) {
    if (e.message == "keep_awake_started") ways.push_back(e.field("way"));
  }
  EXPECT_EQ(ways, (std::vector<std::string>{"systemd-inhibit", "X screen saver"}));
  EXPECT_TRUE(hold->holds());
  hold->stop();
  EXPECT_FALSE(logs.find("keep_awake_unavailable"));
}

TEST_F(KeepAwakeOnTheTestDisplay, AnInhibitorThatHoldsIsEndedByTheStopAndNotReported) {
  // Leaves the options out and becomes the command it was given.
  const auto pid_file = bin_ / "pid";
  inhibitor("echo $$ > '" + pid_file.string() +
            "'\nwhile [ \"${1#--}\" != \"$1\" ]; do shift; done\nexec \"$@\"\n");
  log::Capture logs;
  auto hold = system_keep_awake_launcher()->start();
  ASSERT_TRUE(hold);
  pid_t pid = 0;
  ASSERT_TRUE(eventually([&] { return (std::ifstream(pid_file) >> pid) && pid > 0; }, 10s));
  EXPECT_TRUE(hold->holds());
  hold->stop();
  // Ended and reaped: no process of that id is left, not even a zombie.
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(logs.find("keep_awake_failed"));
  EXPECT_EQ(logs.count("keep_awake_started"), 1u);
}

}  // namespace
}  // namespace velmor::app
