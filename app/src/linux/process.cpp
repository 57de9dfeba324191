/*
 * Starts child programs and, in run_for_output, collects standard output under a deadline.
 * spawn_process prepares the descriptors and signal settings and returns the pid, which the caller
 * must reap. run_for_output spawns with two pipes, then loops over both pipes and the child's exit
 * until all three have ended or time is up. Its result is the output only when the child ended
 * with status 0; the other outcomes become error texts.
 */
#include "linux/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "util/unique_fd.hpp"

extern char** environ;

namespace velmor::app {

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there; false once the pipe has ended (or failed).
bool drain(UniqueFd& pipe, std::string* keep) {
  char buf[4096];
  for (;;) {
    // Relies on a non-blocking pipe: reading goes on until EAGAIN, which means empty for now,
    // while 0 bytes means every writer has closed. The pipe is reset at its end, and callers read
    // a negative descriptor as finished.
    ssize_t n = ::read(pipe.get(), buf, sizeof buf);
    if (n > 0) {
      // Bytes are read even when nobody keeps them; a full pipe would otherwise hold up the child.
      if (keep) keep->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    pipe.reset();
    return false;
  }
}

}  // namespace

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string exit_status_text(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended abnormally";
}

Result<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return fail("no program to run");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened straight onto descriptor 0 in the child, so a program that reads its input meets the
  // end at once.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.stdout_fd)
    posix_spawn_file_actions_adddup2(&actions, *options.stdout_fd, STDOUT_FILENO);
  if (options.stderr_fd)
    posix_spawn_file_actions_adddup2(&actions, *options.stderr_fd, STDERR_FILENO);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An ignored signal stays ignored across exec, so SIGPIPE has to be reset explicitly.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (options.new_process_group) {
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  // The spawn call wants writable char pointers, so the arguments are copied; the copies must live
  // until it returns.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  int rc = options.search_path
               ? posix_spawnp(&pid, args[0].c_str(), &actions, &attr, cargv.data(), environ)
               : posix_spawn(&pid, args[0].c_str(), &actions, &attr, cargv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn functions return the error number itself rather than setting errno.
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

Result<std::string> run_for_output(const std::string& program, const std::vector<std::string>& args,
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
  // The parent's write ends must go, or the pipes would not report their end even after the child
  // has exited.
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

  // The exit alone does not finish the loop: output may still sit in the pipes, or a grandchild
  // may hold them open.
  while (out.get() >= 0 || err.get() >= 0 || !status) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The remaining time is cut to whole milliseconds, so 0.6 ms left already counts as expired.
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
    // Each open pipe is tried after any wake-up, whatever poll reported; an empty one just answers
    // EAGAIN.
    if (out.get() >= 0) drain(out, &output);
    if (err.get() >= 0) drain(err, nullptr);
    if (!status) try_reap();
  }

  // The child has not been reaped yet, so its pid cannot have passed to another process when the
  // kill is sent. The blocking wait afterwards leaves no zombie behind.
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

}  // namespace velmor::app
