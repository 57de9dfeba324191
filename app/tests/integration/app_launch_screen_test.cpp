// The program as `scripts/run` starts it: the main window opens on the
// embedded launch screen, which shows its offline state when the platform
// cannot be reached. Looked at on the virtual display.
#include "page_driver.hpp"
#include "test_server.hpp"
#include "x11_capture.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace velmor::app {
namespace {

// The program, started with its own folders; stopped when the test ends.
class RunningProgram {
 public:
  explicit RunningProgram(const std::filesystem::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string var(*e);
      if (var.starts_with("XDG_CONFIG_HOME=") || var.starts_with("XDG_DATA_HOME=") ||
          var.starts_with("XDG_CACHE_HOME=") || var.starts_with("XDG_STATE_HOME=") ||
          var.starts_with("VELMOR_URL=") || var.starts_with("LOCALAPPDATA=")) {
        continue;
      }
      env.push_back(var);
    }
    for (auto [name, sub] : {std::pair{"XDG_CONFIG_HOME", "config"},
                             {"XDG_DATA_HOME", "data"},
                             {"XDG_CACHE_HOME", "cache"},
                             {"XDG_STATE_HOME", "state"}}) {
      env.push_back(std::string(name) + "=" + (home / sub).string());
    }
    // A platform address on loopback where nothing listens: the launch
    // screen's probe is refused at once, whatever name resolution the
    // machine has.
    env.push_back("VELMOR_URL=https://127.0.0.1:9/");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(VELMOR_BINARY), nullptr};
    if (posix_spawn(&pid_, VELMOR_BINARY, nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~RunningProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

TEST(LaunchScreen, TheMainWindowShowsTheOfflineStateWhenThePlatformIsUnreachable) {
  if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
  velmor::testing::TempDir home;
  RunningProgram program(home.path());
  ASSERT_GT(program.pid(), 0) << "the program did not start";

  std::optional<testing::Capture> shot;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(program.running()) << "the program ended";
    shot = testing::capture_window_of(program.pid(), "Velmor");
    // The offline title and text are the only dark pixels the launch screen
    // draws in the light scheme. A window not painted yet reads back as one
    // dark colour, so wait for a light page with some dark text on it.
    if (shot && shot->distinct_colours() > 8 && shot->count_darker_than(90) > 200 &&
        shot->count_darker_than(90) < size_t{shot->width} * shot->height / 5) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(shot.has_value()) << "no window titled Velmor";
  const std::string path = std::string(VELMOR_TEST_OUTPUT_DIR) + "/launch-screen-offline.png";
  shot->save_png(path);
  EXPECT_GE(shot->width, 900u);
  EXPECT_GE(shot->height, 600u);
  EXPECT_GT(shot->distinct_colours(), 8u) << "blank window; see " << path;
  EXPECT_GT(shot->count_darker_than(90), 200u) << "no offline text; see " << path;
}

}  // namespace
}  // namespace velmor::app
