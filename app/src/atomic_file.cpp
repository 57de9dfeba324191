#include "app/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/unique_fd.hpp"

namespace velmor::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporarySuffix = ".velmor-tmp";

int open_temporary(int folder_fd, const std::string& name, mode_t mode) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(folder_fd, name.c_str(), flags, mode);
  if (fd < 0 && errno == EEXIST) {
    // Left behind by an interrupted write (or planted): the name is ours, so
    // the entry itself goes, never what a link there points to.
    if (unlinkat(folder_fd, name.c_str(), 0) == 0)
      fd = openat(folder_fd, name.c_str(), flags, mode);
    else
      errno = EEXIST;
  }
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<void, ReplaceFailure> replace_file_at(int folder_fd, const fs::path& folder,
                                             const std::string& name, std::string_view bytes,
                                             ReplacedFileMode mode) {
  const std::string temporary_name = "." + name + std::string(kTemporarySuffix);
  const fs::path temporary_path = folder / temporary_name;

  UniqueFd fd(open_temporary(folder_fd, temporary_name, mode.created));
  if (fd.get() < 0) return fail(ReplaceFailure{temporary_path, errno});

  auto abandon = [&](fs::path reported, int error) {
    unlinkat(folder_fd, temporary_name.c_str(), 0);
    return fail(ReplaceFailure{std::move(reported), error});
  };
  if (!write_all(fd.get(), bytes)) return abandon(temporary_path, errno);

  // The replaced entry is looked at itself, so a link there gives nothing
  // away about what it points to.
  struct stat target {};
  if (mode.keep_existing && fstatat(folder_fd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(target.st_mode)) {
    (void)fchmod(fd.get(), target.st_mode & 07777);
  }
  if (fsync(fd.get()) != 0) return abandon(temporary_path, errno);
  if (close(fd.release()) != 0) return abandon(temporary_path, errno);

  if (renameat(folder_fd, temporary_name.c_str(), folder_fd, name.c_str()) != 0) {
    return abandon(folder / name, errno);
  }
  (void)fsync(folder_fd);
  return {};
}

}  // namespace velmor::app
