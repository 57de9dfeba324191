// The program started as a user starts it, with its own folders under a
// test's home; stopped when the object goes.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmor::app::testing {

class RunningProgram {
 public:
  // `extra_env` entries ("NAME=value") replace the defaults of the same
  // name; `arguments` follow the program's path.
  explicit RunningProgram(const std::filesystem::path& home,
                          const std::vector<std::string>& extra_env = {},
                          const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string var(*e);
      if (var.starts_with("XDG_CONFIG_HOME=") || var.starts_with("XDG_DATA_HOME=") ||
          var.starts_with("XDG_CACHE_HOME=") || var.starts_with("XDG_STATE_HOME=") ||
          var.starts_with("XDG_RUNTIME_DIR=") || var.starts_with("VELMOR_URL=") ||
          var.starts_with("LOCALAPPDATA=")) {
        continue;
      }
      env.push_back(var);
    }
    for (auto [name, sub] : {std::pair{"XDG_CONFIG_HOME", "config"},
                             {"XDG_DATA_HOME", "data"},
                             {"XDG_CACHE_HOME", "cache"},
                             {"XDG_STATE_HOME", "state"},
                             {"XDG_RUNTIME_DIR", "run"}}) {
      env.push_back(std::string(name) + "=" + (home / sub).string());
    }
    // Each home is one user session: a program of another test is never the
    // running instance this one hands over to.
    std::filesystem::create_directories(home / "run");
    ::chmod((home / "run").c_str(), 0700);
    // A platform address on loopback where nothing listens: the launch
    // screen's probe is refused at once, whatever name resolution the
    // machine has.
    env.push_back("VELMOR_URL=https://127.0.0.1:9/");
    for (const auto& extra : extra_env) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env, [&](const std::string& var) { return var.starts_with(name); });
      env.push_back(extra);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {VELMOR_BINARY};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program dies with this test process, also when the test is killed
    // or crashes, so it can never go on holding the display's shortcuts or
    // showing pop-ups during the tests that follow.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::execve(VELMOR_BINARY, argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~RunningProgram() {
    if (pid_ <= 0 || exit_status_) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50 && !exited(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !exited(); }
  // The exit status once the program has ended, waiting at most `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!exited() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_status_;
  }
  // Ends the program at once, as a crash or `kill -9` would.
  void kill_hard() {
    if (pid_ <= 0 || exit_status_) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_status_ = -1;
  }

 private:
  bool exited() const {
    if (exit_status_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  pid_t pid_ = -1;
  mutable std::optional<int> exit_status_;
};

}  // namespace velmor::app::testing
