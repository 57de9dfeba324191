// scripts/virtual-display, which `scripts/run` uses on a machine without a
// display: it says which display it started and how to look at it, and
// leaves nothing behind however the command ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/eventually.hpp"
#include "test_server.hpp"

extern char** environ;

namespace velmor::app {
namespace {

using audio::testing::eventually;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool process_gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  // A zombie has ended; only its parent has not collected it yet.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
}

// The command under the virtual display: answers TERM by noting it, notes
// what it was given, starts a process of its own (the test starts once that
// is noted) and ends with status 3 once the file "finish" appears.
constexpr const char* kCommand =
    "trap 'echo stopped > stopped; exit 0' TERM; "
    "echo \"$DISPLAY|$DBUS_SESSION_BUS_ADDRESS\" > seen; "
    "sleep 300 & echo $! > helper; "
    "while [ ! -e finish ]; do sleep 0.05; done; exit 3";

struct Ending {
  const char* name;
  int signal;  // 0: the command ends by itself
  int status;  // the script's exit status
};

class VirtualDisplay : public ::testing::TestWithParam<Ending> {};

void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

TEST_P(VirtualDisplay, SaysHowToLookAtItAndLeavesNothingBehind) {
  const Ending& ending = GetParam();
  velmor::testing::TempDir work;
  const fs::path log = work.path() / "script.log";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, work.path().c_str());
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string script = std::string(VELMOR_SOURCE_DIR) + "/scripts/virtual-display";
  char* argv[] = {script.data(),           const_cast<char*>("--"),     const_cast<char*>("sh"),
                  const_cast<char*>("-c"), const_cast<char*>(kCommand), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, script.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  auto ended = [&] { return waitpid(pid, &status, WNOHANG) == pid; };

  // "... started display :N ..." and "... to look at it: <command>".
  std::smatch said;
  const std::regex announcement(
      R"(started display (:[0-9]+)[^\n]*\n[^\n]*to look at it: ([^\n]+)\n)");
  std::string output;
  ASSERT_TRUE(eventually(
      [&] {
        output = read_file(log);
        return std::regex_search(output, said, announcement) &&
               read_file(work.path() / "helper").ends_with("\n");
      },
      std::chrono::seconds(20)))
      << output;
  const std::string display = said[1];
  const std::string look = said[2];
  EXPECT_EQ(read_file(work.path() / "seen").substr(0, display.size() + 1), display + "|");
  EXPECT_NE(read_file(work.path() / "seen"), display + "|\n") << "no session bus";

  // The command it prints, run as printed, takes a screenshot.
  ASSERT_EQ(std::system(("cd '" + work.path().string() + "' && " + look).c_str()), 0) << look;
  EXPECT_EQ(read_file(work.path() / "shot.png").substr(0, 4), "\x89PNG");

  const std::smatch folder_match = [&] {
    std::smatch m;
    std::regex_search(look, m, std::regex(R"(XAUTHORITY=(\S+)/Xauthority)"));
    return m;
  }();
  ASSERT_FALSE(folder_match.empty()) << look;
  const fs::path folder = folder_match[1].str();
  EXPECT_TRUE(fs::exists(folder));
  const pid_t helper = std::stoi(read_file(work.path() / "helper"));

  if (ending.signal != 0) {
    kill(pid, ending.signal);
  } else {
    std::ofstream(work.path() / "finish");
  }
  ASSERT_TRUE(eventually(ended, std::chrono::seconds(20))) << "the script did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ending.status);
  EXPECT_EQ(fs::exists(work.path() / "stopped"), ending.signal != 0)
      << "the command was not asked to stop";
  EXPECT_FALSE(fs::exists(folder)) << "its folder is left behind";
  EXPECT_TRUE(eventually([&] { return process_gone(helper); }))
      << "what the command started runs on";
  EXPECT_FALSE(fs::exists("/tmp/.X11-unix/X" + display.substr(1))) << "the display is still there";
}

INSTANTIATE_TEST_SUITE_P(Endings, VirtualDisplay,
                         ::testing::Values(Ending{"the_command_ends", 0, 3},
                                           Ending{"interrupted", SIGINT, 0},
                                           Ending{"stopped", SIGTERM, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::app
