#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/stages.hpp"
#include "linux/process.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"
#include "util/unique_fd.hpp"

// After the program's own headers: the X11 headers define macros (Status,
// None, …) that clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace velmor::app {

namespace {

constexpr std::string_view kLogTarget = "velmor_desktop::stage";
constexpr std::string_view kInhibitProgram = "systemd-inhibit";
constexpr std::string_view kScreenSaverWay = "X screen saver";
// How long a stop lets the inhibitor end by itself before it is killed.
constexpr auto kStopGrace = std::chrono::milliseconds(500);
// How much of a failed inhibitor's complaint goes into the log.
constexpr size_t kReasonBytes = 200;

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
  bool holds() const override { return display_ != nullptr; }

 private:
  ::Display* display_;
};

std::unique_ptr<KeepAwakeProcess> suspend_screen_saver() {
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

// The first line of what a failed inhibitor said, cut to a sensible length.
std::string first_line(std::string_view said) {
  said = said.substr(0, said.find('\n'));
  return std::string(said.substr(0, kReasonBytes));
}

class SystemKeepAwake;

// systemd-inhibit holding an idle and sleep lock; its child ends with this
// process, so a crash never leaves the lock behind. A watcher thread notices
// the inhibitor ending while it should hold (no login manager, a bus that
// went away) and hands over to the X screen saver at once.
class InhibitHold final : public KeepAwakeProcess {
 public:
  InhibitHold(std::shared_ptr<SystemKeepAwake> launcher, pid_t pid, UniqueFd said)
      : launcher_(std::move(launcher)),
        pid_(pid),
        pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
        said_(std::move(said)) {}
  ~InhibitHold() override { stop(); }

  // Starts the watcher; false when no thread could be started (the
  // inhibitor is then stopped again).
  bool watch() {
    auto thread = Thread::spawn({.name = "keep-awake"}, [this](std::stop_token) { run_watcher(); });
    if (!thread) {
      stop();
      return false;
    }
    watcher_ = std::move(*thread);
    return true;
  }

  void stop() override {
    {
      std::unique_lock g(m_);
      if (stopping_) return;
      stopping_ = true;
      // The inhibitor leads a process group of its own, with its child. It
      // is signalled only while unreaped, so its id cannot be another's.
      if (!reaped_) ::kill(-pid_, SIGTERM);
      if (!cv_.wait_for(g, kStopGrace, [&] { return reaped_; })) ::kill(-pid_, SIGKILL);
    }
    if (watcher_.joinable()) {
      watcher_.join();
    } else {
      reap();
    }
    std::lock_guard g(m_);
    if (fallback_) fallback_->stop();
  }

  bool holds() const override {
    std::lock_guard g(m_);
    return !gave_up_;
  }

 private:
  void run_watcher();
  void reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard g(m_);
    reaped_ = true;
    status_ = status;
    cv_.notify_all();
  }
  // Waits until the inhibitor has ended (without reaping it), keeping the
  // start of what it says on its error output.
  void wait_for_end(std::string& said) {
    while (pidfd_) {
      pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {said_.get(), POLLIN, 0}};
      const nfds_t n = said_ ? 2 : 1;
      if (::poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (said_ && fds[1].revents) read_said(said);
      if (fds[0].revents) break;
    }
    if (said_) read_said(said);
  }
  void read_said(std::string& said) {
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(said_.get(), buf, sizeof buf);
      if (n > 0) {
        if (said.size() < kSaidBytes) said.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      said_.reset();
      return;
    }
  }

  static constexpr size_t kSaidBytes = 4096;

  std::shared_ptr<SystemKeepAwake> launcher_;
  const pid_t pid_;
  UniqueFd pidfd_;
  UniqueFd said_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool reaped_ = false;
  int status_ = 0;
  bool gave_up_ = false;
  std::unique_ptr<KeepAwakeProcess> fallback_;
  Thread watcher_;
};

class SystemKeepAwake final : public KeepAwakeLauncher,
                              public std::enable_shared_from_this<SystemKeepAwake> {
 public:
  std::unique_ptr<KeepAwakeProcess> start() override {
    if (auto program = inhibit_program()) {
      if (auto hold = start_inhibitor(*program)) return hold;
    }
    return fall_back();
  }

  // The X screen saver suspended, or nothing (then logged once).
  std::unique_ptr<KeepAwakeProcess> fall_back() {
    if (auto suspension = suspend_screen_saver()) {
      log::info(kLogTarget, "keep_awake_started", {log::f("way", kScreenSaverWay)});
      return suspension;
    }
    if (!reported_unavailable_.exchange(true)) {
      log::warn(kLogTarget, "keep_awake_unavailable",
                {log::f("reason", "neither systemd-inhibit nor the X screen saver extension")});
    }
    return nullptr;
  }

 private:
  std::unique_ptr<KeepAwakeProcess> start_inhibitor(const std::string& program) {
    const std::vector<std::string> argv = {program,        "--what=idle:sleep",
                                           "--who=Velmor", "--why=A stage window is open",
                                           "tail",         "--pid=" + std::to_string(::getpid()),
                                           "-f",           "/dev/null"};
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    UniqueFd said(pipe[0]), said_w(pipe[1]);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    SpawnOptions options;
    options.new_process_group = true;
    if (quiet >= 0) options.stdout_fd = quiet;
    options.stderr_fd = said_w.get();
    auto pid = spawn_process(argv, options);
    if (quiet >= 0) ::close(quiet);
    if (!pid) {
      log::warn(kLogTarget, "keep_awake_failed",
                {log::f("way", kInhibitProgram), log::f("reason", pid.error().text)});
      return nullptr;
    }
    log::info(kLogTarget, "keep_awake_started", {log::f("way", kInhibitProgram)});
    auto hold = std::make_unique<InhibitHold>(shared_from_this(), *pid, std::move(said));
    if (!hold->watch()) return nullptr;
    return hold;
  }

  // Looked up once: a missing program stays missing for this run.
  const std::optional<std::string>& inhibit_program() {
    std::call_once(looked_up_, [this] { program_ = find_in_path(kInhibitProgram); });
    return program_;
  }

  std::once_flag looked_up_;
  std::optional<std::string> program_;
  std::atomic<bool> reported_unavailable_{false};
};

void InhibitHold::run_watcher() {
  std::string said;
  wait_for_end(said);
  reap();
  {
    std::lock_guard g(m_);
    if (stopping_) return;
  }
  log::warn(kLogTarget, "keep_awake_failed",
            {log::f("way", kInhibitProgram),
             log::f("reason", said.empty() ? exit_status_text(status_)
                                           : exit_status_text(status_) + ": " + first_line(said))});
  auto fallback = launcher_->fall_back();
  std::lock_guard g(m_);
  gave_up_ = !fallback;
  // A stop that came meanwhile releases the fallback once this thread ends.
  fallback_ = std::move(fallback);
}

}  // namespace

std::shared_ptr<KeepAwakeLauncher> system_keep_awake_launcher() {
  return std::make_shared<SystemKeepAwake>();
}

}  // namespace velmor::app
