// Starting child programs with an argument vector (never through a shell).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmor::app {

struct SpawnOptions {
  bool search_path = false;        // look the program up in PATH
  std::optional<int> stdout_fd;    // default: inherited
  std::optional<int> stderr_fd;    // default: inherited
  bool new_process_group = false;  // the child leads a process group of its own
};

// Starts `argv[0]` with `argv`, this process's environment and standard input
// on the null device. The child gets the default SIGPIPE action back (this
// process ignores it).
Result<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options);

// Runs `program` with `args`, standard input on the null device and both
// outputs on pipes, and answers its standard output once it has exited with
// status 0. A child still running after `timeout` is killed.
Result<std::string> run_for_output(const std::string& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout);

// "exited with status N", "killed by signal N" for a wait status.
std::string exit_status_text(int status);

// "<strerror> (os error N)".
std::string os_error_text(int err);

}  // namespace velmor::app
