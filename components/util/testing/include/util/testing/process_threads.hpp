// How many threads this process runs now, as the kernel lists them.
#pragma once

#include <cstddef>
#include <filesystem>

namespace velmor::test_support {

inline size_t process_threads() {
  size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)task;
    ++n;
  }
  return n;
}

}  // namespace velmor::test_support
