// Reading a file that must be a regular file, without waiting on whatever
// may have taken its place (a pipe or a device swapped in after a check).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace velmor::app {

struct RegularFileFailure {
  enum class Kind {
    NotRegular,  // what is open is not a regular file
    TooLarge,    // it holds (or grows to) more than the limit
    System,      // a call failed with `error`
  };
  Kind kind = Kind::System;
  int error = 0;  // the errno value, for System
};

// The file's bytes, at most `max_bytes` of them when a limit is given.
Result<std::string, RegularFileFailure> read_regular_file_bytes(
    const std::filesystem::path& path, std::optional<size_t> max_bytes = std::nullopt);

}  // namespace velmor::app
