/*
 * Reads a whole regular file into memory within a byte limit, and words the failures for display.
 * The file is opened first and then judged through its descriptor, so the type and size checked
 * belong to the very file that is read. The limit is applied twice: to the reported size before
 * reading, and to the bytes gathered after each chunk.
 */
#include "util/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "util/unique_fd.hpp"

namespace velmor {

namespace {

using Kind = RegularFileFailure::Kind;

Unexpected<RegularFileFailure> failed(Kind kind, int error = 0) {
  return fail(RegularFileFailure{kind, error});
}

}  // namespace

std::string describe(const RegularFileFailure& failure, size_t max_bytes) {
  switch (failure.kind) {
    case Kind::NotRegular:
      return "not a regular file";
    case Kind::TooLarge:
      // The largest unit that divides the limit evenly is used: 2097152 gives 2 MiB, 2048 gives 2
      // KiB, 1536 stays 1536 bytes.
      if (max_bytes >= 1024 * 1024 && max_bytes % (1024 * 1024) == 0)
        return "larger than " + std::to_string(max_bytes / (1024 * 1024)) + " MiB";
      if (max_bytes >= 1024 && max_bytes % 1024 == 0)
        return "larger than " + std::to_string(max_bytes / 1024) + " KiB";
      return "larger than " + std::to_string(max_bytes) + " bytes";
    case Kind::System:
      break;
  }
  return std::generic_category().message(failure.error);
}

Result<std::string, RegularFileFailure> read_regular_file_bytes(const std::filesystem::path& path,
                                                                size_t max_bytes) {
  // Non-blocking, so that a file swapped for a pipe cannot hold the caller.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return failed(Kind::System, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(Kind::System, errno);
  if (!S_ISREG(st.st_mode)) return failed(Kind::NotRegular);
  // A file of exactly max_bytes passes.
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return failed(Kind::TooLarge);

  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal cut in before any data came, so the read is repeated.
      if (errno == EINTR) continue;
      return failed(Kind::System, errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (out.size() > max_bytes) return failed(Kind::TooLarge);
  }
  return out;
}

}  // namespace velmor
