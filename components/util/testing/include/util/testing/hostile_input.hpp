// What a hostile or broken outside can hand the program: JSON nested deeper
// than any stack, and files that are not files.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace velmor::test_support {

// An object whose member `key` nests `depth` arrays and which has further
// members: building its value, the JSON library copies the deep member when
// the object grows, recursively, deeper than any stack.
inline std::string deeply_nested_member(std::string_view key, size_t depth = 80000) {
  return "{\"" + std::string(key) + "\":" + std::string(depth, '[') + std::string(depth, ']') +
         ",\"b\":1,\"c\":2}";
}

// An object of `keys` members ("k0":0,"k1":0,…), about 1 MiB with the
// default: the JSON library's ordered object finds each key by looking at
// every member before it.
inline std::string wide_object(size_t keys = 95000) {
  std::string text = "{";
  for (size_t i = 0; i < keys; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":0";
  }
  return text + "}";
}

// The processor time the calling thread spends in `work`; time spent
// waiting for a processor on a loaded machine does not count.
template <class Work>
std::chrono::nanoseconds thread_cpu_time(Work&& work) {
  const auto now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto start = now();
  work();
  return now() - start;
}

#ifndef VELMOR_TEST_TIME_FACTOR
#define VELMOR_TEST_TIME_FACTOR 1
#endif

// A bound on the time of work (its processor time or the wall clock's),
// stretched as much as this build slows the program (a sanitizer build runs
// it several times slower, and its test time limits grow by as much).
constexpr std::chrono::nanoseconds time_bound(std::chrono::nanoseconds bound) {
  return bound * VELMOR_TEST_TIME_FACTOR;
}

// Files a reader may meet where it expects a small regular file.
enum class BadFile {
  Pipe,         // a FIFO nobody writes to: a blocking open waits for good
  EndlessLink,  // a link to /dev/zero: a read never ends
  Huge,         // a 2 GB sparse file: no room on the disk, all of it in memory
};
inline constexpr BadFile kBadFiles[] = {BadFile::Pipe, BadFile::EndlessLink, BadFile::Huge};

inline std::string name_of(BadFile kind) {
  switch (kind) {
    case BadFile::Pipe:
      return "a pipe";
    case BadFile::EndlessLink:
      return "a link to /dev/zero";
    case BadFile::Huge:
      return "a 2 GB sparse file";
  }
  return "?";
}

// Puts a file of `kind` at `path` (which must not exist).
inline void plant(BadFile kind, const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  switch (kind) {
    case BadFile::Pipe:
      if (::mkfifo(path.c_str(), 0600) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path.string());
      }
      return;
    case BadFile::EndlessLink:
      std::filesystem::create_symlink("/dev/zero", path);
      return;
    case BadFile::Huge:
      std::ofstream(path).close();
      std::filesystem::resize_file(path, 2ull * 1024 * 1024 * 1024);
      return;
  }
}

// The most memory this process has held at once (VmHWM), in bytes.
inline size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace velmor::test_support
