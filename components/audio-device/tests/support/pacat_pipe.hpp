// A pacat process playing what a test writes into its pipe: 32-bit float
// samples (mono unless told otherwise, else interleaved) into one sink of the
// test environment's audio server, as another program would play them.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace velmor::audio::testing {

class PacatPipe {
 public:
  // `latency_ms` is the player's buffer: the longer, the longer its writer
  // may be kept from running on a loaded machine before the stream runs dry.
  PacatPipe(const std::string& sink, uint32_t rate, unsigned channels = 1,
            unsigned latency_ms = 20) {
    ::signal(SIGPIPE, SIG_IGN);  // the player may end before the writer notices
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string device = "--device=" + sink;
    const std::string rate_arg = "--rate=" + std::to_string(rate);
    const std::string channels_arg = "--channels=" + std::to_string(channels);
    const std::string latency_arg = "--latency-msec=" + std::to_string(latency_ms);
    const char* argv[] = {
        "pacat",          "--playback",         device.c_str(),      "--format=float32le",
        rate_arg.c_str(), channels_arg.c_str(), latency_arg.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const int rc =
        posix_spawnp(&pid_, "pacat", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      pid_ = 0;
      return;
    }
    fd_ = fds[1];
  }
  // The pipe is closed only here, so that a writer thread still inside
  // write() after end() never writes into a descriptor reused meanwhile.
  ~PacatPipe() {
    end();
    if (fd_ >= 0) ::close(fd_);
  }
  PacatPipe(const PacatPipe&) = delete;
  PacatPipe& operator=(const PacatPipe&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Writes all of `samples`; false once the player is gone.
  bool write(const float* samples, size_t n) {
    const char* p = reinterpret_cast<const char*>(samples);
    size_t left = n * sizeof(float);
    while (left > 0) {
      const ssize_t w = ::write(fd_, p, left);
      if (w <= 0) return false;
      p += w;
      left -= static_cast<size_t>(w);
    }
    return true;
  }
  // Ends the playback at once (the player is not left to drain its buffer);
  // later writes fail.
  void end() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
};

}  // namespace velmor::audio::testing
