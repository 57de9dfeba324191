// Real recording clients of the test audio server: pacat (under any name)
// recording from one source until it is stopped, and a scanner of the
// machine that counts its scans.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detect/mic_detector.hpp"

namespace velmor::detect::testing {

// The server's capture streams, counting the scans that asked for them.
class CountedSessions final : public CaptureSessionSource {
 public:
  explicit CountedSessions(std::shared_ptr<std::atomic<int>> scans) : scans_(std::move(scans)) {}
  Result<std::vector<CaptureSession>, MicScanError> active_capture_sessions() override {
    auto sessions = inner_->active_capture_sessions();
    ++*scans_;
    return sessions;
  }

 private:
  std::unique_ptr<CaptureSessionSource> inner_ = system_capture_sessions();
  std::shared_ptr<std::atomic<int>> scans_;
};

// The machine's scanner, counting its scans: a test waits for the seed scan
// before it starts a client, or the client may be part of the seed.
inline std::shared_ptr<MicAppScanner> counted_system_scanner(
    std::shared_ptr<std::atomic<int>> scans) {
  return std::make_shared<MicAppScanner>(std::make_unique<CountedSessions>(std::move(scans)),
                                         proc_process_table(), this_process());
}

// Starts a command line with `environment` ("NAME=value") added to this
// process's and its output thrown away (its errors too when `quiet`);
// answers its process id, 0 when it could not start.
inline pid_t spawn_command(std::vector<std::string> words,
                           const std::vector<std::string>& environment = {}, bool quiet = false) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words = environment;
  for (char** e = environ; *e; ++e) env_words.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& word : env_words) envp.push_back(word.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Whether a command line runs and ends well.
inline bool runs_well(std::vector<std::string> words) {
  const pid_t pid = spawn_command(std::move(words), {}, true);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The words that start a program in a pid namespace of its own, as a
// Flatpak sandbox runs it (the program is the namespace's first process, and
// ends with the launcher); nothing where this machine allows none (a new pid
// namespace needs root, or a user namespace of one's own, in which the user
// stays who they are where the unshare can say so, as in a Flatpak sandbox:
// the session bus knows them by it).
inline std::optional<std::vector<std::string>> own_pid_namespace() {
  for (std::vector<std::string> words :
       {std::vector<std::string>{"unshare", "--pid", "--fork", "--kill-child"},
        std::vector<std::string>{"unshare", "--user", "--map-current-user", "--pid", "--fork",
                                 "--kill-child"},
        std::vector<std::string>{"unshare", "--user", "--map-root-user", "--pid", "--fork",
                                 "--kill-child"}}) {
    auto probe = words;
    probe.push_back("true");
    if (runs_well(probe)) return words;
  }
  return std::nullopt;
}

// A pacat recording from `source` until stopped, with `arguments` added to
// its own and `environment` ("NAME=value") added to this process's; started
// through `launcher` when one is given.
class Recorder {
 public:
  Recorder(const std::string& program, const std::string& source,
           const std::vector<std::string>& arguments = {},
           const std::vector<std::string>& environment = {},
           const std::vector<std::string>& launcher = {}) {
    std::vector<std::string> words = launcher;
    words.insert(words.end(),
                 {program, "--record", "--device=" + source, "--raw", "--latency-msec=20"});
    words.insert(words.end(), arguments.begin(), arguments.end());
    // unshare holds back SIGTERM while its program runs; killed, it takes
    // the program with it (--kill-child).
    stop_signal_ = launcher.empty() ? SIGTERM : SIGKILL;
    pid_ = spawn_command(std::move(words), environment);
  }
  ~Recorder() { stop(); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool ok() const { return pid_ > 0; }
  // The process started (the launcher's, when there is one).
  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, stop_signal_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int stop_signal_ = SIGTERM;
};

}  // namespace velmor::detect::testing
