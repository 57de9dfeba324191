/*
 * Reads a whole file through a single descriptor, checking type and size on what was opened rather
 * than on the path, so a swap between check and read changes nothing.
 */
#include "linux/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/unique_fd.hpp"

namespace velmor::app {

namespace {

using Kind = RegularFileFailure::Kind;

Unexpected<RegularFileFailure> failed(Kind kind, int error = 0) {
  return fail(RegularFileFailure{kind, error});
}

}  // namespace

Result<std::string, RegularFileFailure> read_regular_file_bytes(const std::filesystem::path& path,
                                                                std::optional<size_t> max_bytes) {
  // Non-blocking, so that a file swapped for a pipe cannot hold the caller.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return failed(Kind::System, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(Kind::System, errno);
  if (!S_ISREG(st.st_mode)) return failed(Kind::NotRegular);
  // An early refusal before any reading; the limit itself is allowed, so with a limit of 10 a file
  // of 10 bytes passes and one of 11 fails.
  if (max_bytes && static_cast<uint64_t>(st.st_size) > *max_bytes) return failed(Kind::TooLarge);

  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(Kind::System, errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (max_bytes && out.size() > *max_bytes) return failed(Kind::TooLarge);
  }
  return out;
}

}  // namespace velmor::app
