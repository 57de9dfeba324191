// The stand-in meeting window (tests/fixtures/meeting_window.cpp) as a child
// process: started with its options, driven through its standard input.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace velmor::detect::testing {

class MeetingWindowProcess {
 public:
  // Starts `program` (the fixture, under a meeting application's name),
  // through `launcher` when one is given (the words before the program, such
  // as an unshare that gives it a pid namespace of its own), and waits up to
  // 20 s for its window to be shown.
  MeetingWindowProcess(const std::string& program, const std::vector<std::string>& options,
                       const std::vector<std::string>& launcher = {}) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    std::vector<const char*> argv;
    for (const auto& word : launcher) argv.push_back(word.c_str());
    argv.push_back(program.c_str());
    for (const auto& o : options) argv.push_back(o.c_str());
    argv.push_back(nullptr);
    // unshare holds back SIGTERM while its program runs; killed, it takes
    // the program with it (--kill-child).
    launched_ = !launcher.empty();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    if (posix_spawnp(&pid_, argv.front(), &actions, nullptr, const_cast<char* const*>(argv.data()),
                     environ) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    ready_ = pid_ > 0 && read_line(std::chrono::seconds(20)) == "ready";
  }
  ~MeetingWindowProcess() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, launched_ ? SIGKILL : SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  MeetingWindowProcess(const MeetingWindowProcess&) = delete;
  MeetingWindowProcess& operator=(const MeetingWindowProcess&) = delete;

  bool ready() const { return ready_; }
  // The process started (the launcher's, when there is one).
  uint32_t pid() const { return uint32_t(pid_); }
  // The process that runs the program, by its id here: the launcher's child
  // when there is a launcher (0 when it has none).
  uint32_t program_pid() const {
    if (!launched_) return pid();
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                           "/children");
    uint32_t child = 0;
    children >> child;
    return child;
  }

  // Sends one command line ("colour 0000ff", "title …") and waits until the
  // window took it.
  bool send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != ssize_t(text.size())) return false;
    return read_line(std::chrono::seconds(10)) == "done";
  }

 private:
  std::string read_line(std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (::poll(&p, 1, int(std::max<int64_t>(1, left.count()))) <= 0) continue;
      char c = 0;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  pid_t pid_ = 0;
  bool launched_ = false;
  int in_ = -1;
  int out_ = -1;
  bool ready_ = false;
};

}  // namespace velmor::detect::testing
