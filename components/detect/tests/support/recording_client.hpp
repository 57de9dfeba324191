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

// A pacat recording from `source` until stopped, with `arguments` added to
// its own and `environment` ("NAME=value") added to this process's.
class Recorder {
 public:
  Recorder(const std::string& program, const std::string& source,
           const std::vector<std::string>& arguments = {},
           const std::vector<std::string>& environment = {}) {
    std::vector<std::string> words = {program, "--record", "--device=" + source, "--raw",
                                      "--latency-msec=20"};
    words.insert(words.end(), arguments.begin(), arguments.end());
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
    if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Recorder() { stop(); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool ok() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace velmor::detect::testing
