#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "util/unique_fd.hpp"

namespace velmor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporarySuffix = ".velmor-tmp";
// How often a writer looks again while another one holds the temporary file.
constexpr auto kLockPoll = std::chrono::milliseconds(5);
// As many links as the system itself follows in one path.
constexpr int kMaxLinksFollowed = 40;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the temporary file and holds its lock, so that no other writer (of
// this process or another) writes it or renames it into place meanwhile.
// Every writer uses the same name: a file left there by an interrupted write
// is taken over, one that another writer holds is waited for. Answers the
// descriptor of the emptied file, or -1 with errno set.
int open_temporary(int folder_fd, const std::string& name, mode_t mode,
                   std::chrono::milliseconds lock_wait) {
  // O_NONBLOCK: a pipe planted at the name must not hold the writer.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const auto deadline = std::chrono::steady_clock::now() + lock_wait;
  for (;;) {
    UniqueFd fd(openat(folder_fd, name.c_str(), flags, mode));
    struct stat opened {};
    if (fd.get() < 0 || fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
      // Not a file of ours (a link, a pipe): the name is ours, so the entry
      // itself goes, never what it points to.
      if (fd.get() < 0 && errno != ELOOP && errno != ENXIO) return -1;
      if (unlinkat(folder_fd, name.c_str(), 0) != 0) return -1;
      continue;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return -1;
      if (std::chrono::steady_clock::now() >= deadline) {
        errno = EWOULDBLOCK;
        return -1;
      }
      std::this_thread::sleep_for(kLockPoll);
      continue;
    }
    // The lock may have come after its holder renamed that file into place:
    // only the file still standing at the temporary name is ours to write.
    struct stat named {};
    if (fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(named, opened)) {
      continue;
    }
    if (ftruncate(fd.get(), 0) != 0) return -1;
    // A file taken over keeps no access the new one would not get.
    if ((opened.st_mode & 07777 & ~mode) != 0 &&
        fchmod(fd.get(), opened.st_mode & mode & 07777) != 0)
      return -1;
    const int flags_now = fcntl(fd.get(), F_GETFL);
    if (flags_now < 0 || fcntl(fd.get(), F_SETFL, flags_now & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
  }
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

  // Closing the descriptor releases the lock: only after the rename, or
  // after the failed file is gone.
  UniqueFd fd(open_temporary(folder_fd, temporary_name, mode.created, mode.lock_wait));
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

  if (renameat(folder_fd, temporary_name.c_str(), folder_fd, name.c_str()) != 0) {
    return abandon(folder / name, errno);
  }
  (void)fsync(folder_fd);
  return {};
}

Result<fs::path, int> link_target_of(const fs::path& path) {
  fs::path file = path;
  for (int links = 0; links < kMaxLinksFollowed; ++links) {
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
    std::error_code ec;
    const fs::path target = fs::read_symlink(file, ec);
    if (ec) return fail(ec.value());
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  return fail(ELOOP);
}

Result<void, LinkedWriteFailure> replace_file_through_links(const fs::path& path,
                                                            std::string_view bytes,
                                                            ReplacedFileMode mode) {
  using Stage = LinkedWriteFailure::Stage;
  auto file = link_target_of(path);
  if (!file) return fail(LinkedWriteFailure{Stage::Link, path, file.error()});
  const fs::path folder = file->parent_path();
  const std::string name = file->filename().string();
  if (folder.empty() || name.empty() || name == "." || name == "..") {
    return fail(LinkedWriteFailure{Stage::Name, *file, EINVAL});
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(LinkedWriteFailure{Stage::Folder, folder, ec.value()});
  UniqueFd folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() < 0) return fail(LinkedWriteFailure{Stage::Folder, folder, errno});
  auto replaced = replace_file_at(folder_fd.get(), folder, name, bytes, mode);
  if (!replaced) {
    return fail(LinkedWriteFailure{Stage::Write, replaced.error().path, replaced.error().error});
  }
  return {};
}

}  // namespace velmor
