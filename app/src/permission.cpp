#include "app/permission.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "app/logging.hpp"
#include "process.hpp"
#include "util/log.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace velmor::app {

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there; false once the pipe has ended (or failed).
bool drain(UniqueFd& pipe, std::string* keep) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(pipe.get(), buf, sizeof buf);
    if (n > 0) {
      if (keep) keep->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    pipe.reset();
    return false;
  }
}

// Runs the child with standard input on the null device and both outputs on
// pipes, and answers its standard output once it has exited with status 0.
Result<std::string> run_child(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return fail(os_error_text(errno));
  UniqueFd out(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return fail(os_error_text(errno));
  UniqueFd err(err_pipe[0]), err_w(err_pipe[1]);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto spawned = spawn_process(argv, {.stdout_fd = out_w.get(), .stderr_fd = err_w.get()});
  if (!spawned) return fail("could not start " + program + ": " + spawned.error().text);
  pid_t pid = *spawned;
  out_w.reset();
  err_w.reset();

  // The child's end is watched through a process descriptor where the kernel
  // has them, so one poll covers the pipes and the exit.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  std::string output;
  std::optional<int> status;
  auto deadline = Clock::now() + timeout;

  auto try_reap = [&] {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) status = st;
  };

  while (out.get() >= 0 || err.get() >= 0 || !status) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd fds[3];
    nfds_t n = 0;
    if (out.get() >= 0) fds[n++] = {out.get(), POLLIN, 0};
    if (err.get() >= 0) fds[n++] = {err.get(), POLLIN, 0};
    bool watch_exit = !status && pidfd.get() >= 0;
    if (watch_exit) fds[n++] = {pidfd.get(), POLLIN, 0};
    if (n == 0) {
      // No process descriptor: look for the exit now and then.
      try_reap();
      if (!status) std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
      continue;
    }
    if (::poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (out.get() >= 0) drain(out, &output);
    if (err.get() >= 0) drain(err, nullptr);
    if (!status) try_reap();
  }

  if (!status) {
    ::kill(pid, SIGKILL);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return fail("no answer within " + std::to_string(timeout.count()) +
                " ms; the child was killed");
  }
  if (out.get() >= 0 || err.get() >= 0) {
    return fail("the child ended but its output stayed open for " +
                std::to_string(timeout.count()) + " ms");
  }
  if (!(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) {
    return fail("the child " + exit_status_text(*status));
  }
  return output;
}

// Splits at runs of Unicode white space; invalid UTF-8 counts as a non-space.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  int32_t i = 0;
  int32_t len = static_cast<int32_t>(text.size());
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, len, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

constexpr PermissionStatus kAllGranted{PermissionState::Granted, PermissionState::Granted,
                                       PermissionState::Granted};

PermissionStatus probe_failed(const std::string& why) {
  log::warn(kLogTargetSystem, "permission_probe_failed", {log::f("error", why)});
  return kAllGranted;
}

}  // namespace

bool has_permission_status_switch(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && argv[i] == kPermissionStatusSwitch) return true;
  }
  return false;
}

std::string_view permission_word(PermissionState state) {
  switch (state) {
    case PermissionState::Granted:
      return "granted";
    case PermissionState::Denied:
      return "denied";
    case PermissionState::NotAsked:
      return "not_asked";
    case PermissionState::Unknown:
      return "unknown";
  }
  return "unknown";
}

PermissionState parse_permission_word(std::string_view word) {
  if (word == "granted") return PermissionState::Granted;
  if (word == "denied") return PermissionState::Denied;
  if (word == "not_asked") return PermissionState::NotAsked;
  return PermissionState::Unknown;
}

PermissionStatus probe_permission_status() {
  // The running image itself, even when the file on disk has since been replaced.
  return probe_permission_status_with({"/proc/self/exe", std::string(kPermissionStatusSwitch)},
                                      kPermissionProbeTimeout);
}

PermissionStatus probe_permission_status_with(const std::vector<std::string>& argv,
                                              std::chrono::milliseconds timeout) {
  if (argv.empty()) return probe_failed("no program to run");
  auto output = run_child(argv[0], {argv.begin() + 1, argv.end()}, timeout);
  if (!output) return probe_failed(output.error().text);
  auto words = split_words(*output);
  if (words.size() != 3) {
    return probe_failed("expected three words, got " + std::to_string(words.size()));
  }
  return {parse_permission_word(words[0]), parse_permission_word(words[1]),
          parse_permission_word(words[2])};
}

}  // namespace velmor::app
