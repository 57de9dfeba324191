// Reading a file from outside the program: only a regular file, only up to a
// limit, and without waiting on whatever may have taken its place (a pipe, a
// device, a link to one).
#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace velmor {

struct RegularFileFailure {
  enum class Kind {
    NotRegular,  // what is open is not a regular file
    TooLarge,    // it holds (or grows to) more than the limit
    System,      // a call failed with `error`
  };
  Kind kind = Kind::System;
  int error = 0;  // the errno value, for System

  // Nothing is there to read (as opposed to something that cannot be read).
  bool missing() const { return kind == Kind::System && error == ENOENT; }
};

// A short reason for a log line or a message: "not a regular file", "larger
// than 1 MiB", or the system's text of the error.
std::string describe(const RegularFileFailure& failure, size_t max_bytes);

// The bytes of the file at `path` (a link is followed), at most `max_bytes`
// of them. A pipe or a device is refused at once, also when it was swapped in
// after the caller looked; a file larger than the limit is refused before it
// is read, one that grows past it while it is read is refused too.
Result<std::string, RegularFileFailure> read_regular_file_bytes(const std::filesystem::path& path,
                                                                size_t max_bytes);

}  // namespace velmor
