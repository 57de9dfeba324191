#include "app/os.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/logging.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"

extern char** environ;

namespace velmor::app {

namespace {

void log_open_failure(std::string_view target, const std::string& error) {
  log::warn(kLogTargetOs, "could not open " + std::string(target), {log::f("error", error)});
}

std::string exit_text(int status) {
  if (WIFEXITED(status))
    return "xdg-open exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "xdg-open was killed by signal " + std::to_string(WTERMSIG(status));
  return "xdg-open ended abnormally";
}

class XdgOpenLauncher final : public ShellLauncher {
 public:
  Status launch(const std::string& target) override {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
    }
    // The opener usually hands over and ends at once; a non-zero status means
    // no handler took the target.
    auto reaped = spawn_detached({}, [pid, target] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        log_open_failure(target, exit_text(status));
    });
    if (!reaped) waitpid(pid, nullptr, WNOHANG);
    return {};
  }
};

struct LauncherSlot {
  std::mutex m;
  std::shared_ptr<ShellLauncher> launcher;
};

LauncherSlot& launcher_slot() {
  static LauncherSlot* slot = new LauncherSlot{{}, xdg_open_launcher()};
  return *slot;
}

std::shared_ptr<ShellLauncher> swap_launcher(std::shared_ptr<ShellLauncher> next) {
  std::lock_guard g(launcher_slot().m);
  std::swap(launcher_slot().launcher, next);
  return next;
}

}  // namespace

std::shared_ptr<ShellLauncher> xdg_open_launcher() {
  return std::make_shared<XdgOpenLauncher>();
}

ScopedShellLauncher::ScopedShellLauncher(std::shared_ptr<ShellLauncher> launcher)
    : previous_(swap_launcher(std::move(launcher))) {}

ScopedShellLauncher::~ScopedShellLauncher() {
  swap_launcher(std::move(previous_));
}

void open_with_shell(std::string_view target) {
  std::shared_ptr<ShellLauncher> launcher;
  {
    std::lock_guard g(launcher_slot().m);
    launcher = launcher_slot().launcher;
  }
  std::string t(target);
  if (auto st = launcher->launch(t); !st) log_open_failure(target, st.error().text);
}

}  // namespace velmor::app
