#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/stages.hpp"
#include "linux/process.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"

// After the program's own headers: the X11 headers define macros (Status,
// None, …) that clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace velmor::app {

namespace {

constexpr std::string_view kLogTarget = "velmor_desktop::stage";
constexpr std::string_view kInhibitProgram = "systemd-inhibit";
// How long a stop lets the inhibitor end by itself before it is killed.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

std::optional<std::string> find_in_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      const std::string candidate = std::string(dir) + "/" + std::string(program);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// systemd-inhibit holding an idle and sleep lock; its child ends with this
// process, so a crash never leaves the lock behind.
class InhibitProcess final : public KeepAwakeProcess {
 public:
  explicit InhibitProcess(pid_t pid) : pid_(pid) {}
  ~InhibitProcess() override { stop(); }

  void stop() override {
    if (pid_ <= 0) return;
    const pid_t pid = std::exchange(pid_, 0);
    // The inhibitor leads a process group of its own, with its child.
    ::kill(-pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
      if (r == pid || r < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid, SIGKILL);
    // Reaped off the caller's thread: the caller may hold a lock. Without a
    // thread, one look now: a child the kill has already ended is reaped.
    if (!spawn_detached({}, [pid] { ::waitpid(pid, nullptr, 0); })) {
      ::waitpid(pid, nullptr, WNOHANG);
    }
  }

 private:
  pid_t pid_;
};

// The X screen saver suspended for as long as the connection is open.
class ScreenSaverSuspension final : public KeepAwakeProcess {
 public:
  explicit ScreenSaverSuspension(::Display* display) : display_(display) {}
  ~ScreenSaverSuspension() override { stop(); }

  void stop() override {
    if (!display_) return;
    XScreenSaverSuspend(display_, False);
    XCloseDisplay(std::exchange(display_, nullptr));
  }

 private:
  ::Display* display_;
};

class SystemKeepAwake final : public KeepAwakeLauncher {
 public:
  std::unique_ptr<KeepAwakeProcess> start() override {
    if (auto program = inhibit_program()) {
      const std::vector<std::string> argv = {*program,       "--what=idle:sleep",
                                             "--who=Velmor", "--why=A stage window is open",
                                             "tail",         "--pid=" + std::to_string(::getpid()),
                                             "-f",           "/dev/null"};
      // Its complaints (no login manager on this machine, …) are no news to
      // the user: the display then just sleeps as it would anyway.
      const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      SpawnOptions options;
      options.new_process_group = true;
      if (quiet >= 0) options.stdout_fd = options.stderr_fd = quiet;
      auto pid = spawn_process(argv, options);
      if (quiet >= 0) ::close(quiet);
      if (pid) return std::make_unique<InhibitProcess>(*pid);
      return nullptr;
    }
    if (auto suspension = suspend_screen_saver()) return suspension;
    if (!reported_unavailable_.exchange(true)) {
      log::warn(kLogTarget, "keep_awake_unavailable",
                {log::f("reason", "neither systemd-inhibit nor the X screen saver extension")});
    }
    return nullptr;
  }

 private:
  // Looked up once: a missing program stays missing for this run.
  const std::optional<std::string>& inhibit_program() {
    std::call_once(looked_up_, [this] { program_ = find_in_path(kInhibitProgram); });
    return program_;
  }

  static std::unique_ptr<KeepAwakeProcess> suspend_screen_saver() {
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(display, &event_base, &error_base)) {
      XCloseDisplay(display);
      return nullptr;
    }
    XScreenSaverSuspend(display, True);
    XFlush(display);
    return std::make_unique<ScreenSaverSuspension>(display);
  }

  std::once_flag looked_up_;
  std::optional<std::string> program_;
  std::atomic<bool> reported_unavailable_{false};
};

}  // namespace

std::shared_ptr<KeepAwakeLauncher> system_keep_awake_launcher() {
  static const auto launcher = std::make_shared<SystemKeepAwake>();
  return launcher;
}

}  // namespace velmor::app
