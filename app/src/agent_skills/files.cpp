/*
 * Reads configuration files under a size limit and creates, writes and deletes through open folder
 * descriptors. Writing a skill file takes two steps: open_folder_chain yields the descriptor of
 * the innermost folder, and write_file_in replaces a name inside it. Names are resolved relative
 * to a folder already open, so a path changed in the meantime does not redirect the work. Failures
 * carry the path and the system's own text.
 */
#include "agent_skills/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent_skills/text.hpp"
#include "util/atomic_file.hpp"
#include "util/folder_entries.hpp"
#include "util/regular_file.hpp"

namespace velmor::agent_skills {

namespace fs = std::filesystem;

namespace {

Error create_failure(const fs::path& folder, int error) {
  return Error("Could not create " + folder.string() + ": " + system_error_text(error));
}

Error write_failure(const fs::path& path, int error) {
  return Error("Could not write " + path.string() + ": " + system_error_text(error));
}

}  // namespace

int link_aware_error(int folder_fd, const std::string& name) {
  // Saved first, because fstatat below may overwrite errno; for the same reason callers must come
  // here straight after the failed open.
  const int error = errno;
  struct stat st {};
  if (error == ENOTDIR && fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return ELOOP;
  }
  return error;
}

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

Error read_failure(const fs::path& path, std::string_view reason) {
  return Error("Could not read " + path.string() + ": " + std::string(reason));
}

Result<ConfigFile> read_config_file(const fs::path& path) {
  // A file swapped for a pipe, a device or a huge file cannot hold the event
  // loop or fill the memory; such a file is not taken for a missing one
  // either, which the next write would replace.
  auto text = read_regular_file_bytes(path, kMaxConfigFileBytes);
  if (!text) {
    // No file can be there (a broken or circular link, a file on the way):
    // what the write then makes of it says more than a failed read.
    const auto& failure = text.error();
    const bool nothing_there =
        failure.missing() || (failure.kind == RegularFileFailure::Kind::System &&
                              (failure.error == ENOTDIR || failure.error == ELOOP));
    if (nothing_there) return ConfigFile{};
    if (failure.kind == RegularFileFailure::Kind::NotRegular) return ConfigFile{{}, true};
    return fail(read_failure(path, describe(failure, kMaxConfigFileBytes)));
  }
  // Checked before the text is handed on, since it is later edited and written back as a whole.
  if (!is_valid_utf8(*text)) return fail(read_failure(path, "stream did not contain valid UTF-8"));
  return ConfigFile{std::move(text).value(), false};
}

Result<std::optional<std::string>> read_regular_file(const fs::path& path) {
  auto file = read_config_file(path);
  if (!file) return fail(std::move(file).error());
  if (file->not_regular) {
    return fail(read_failure(path, describe(RegularFileFailure{RegularFileFailure::Kind::NotRegular},
                                            kMaxConfigFileBytes)));
  }
  return std::move(file->text);
}

Result<UniqueFd> open_folder_chain(const fs::path& base, const std::vector<std::string>& names) {
  fs::path folder = base;
  // The full path is built up front only for the messages; the work below goes name by name.
  for (const std::string& name : names) folder /= name;

  UniqueFd fd(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(create_failure(folder, errno));
  for (const std::string& name : names) {
    // A folder that already exists is fine, and so is one created by another process just before;
    // whether the name really is a folder shows in the open that follows.
    if (mkdirat(fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail(create_failure(folder, errno));
    }
    UniqueFd next(openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return fail(create_failure(folder, link_aware_error(fd.get(), name)));
    // The next name is now resolved inside the folder just opened, so {"skills", "x"} ends with
    // the descriptor of base/skills/x.
    fd = std::move(next);
  }
  return fd;
}

Status write_file_in(int folder_fd, const fs::path& folder, const std::string& name,
                     std::string_view bytes, FileAccess access) {
  const ReplacedFileMode mode{access == FileAccess::OwnerOnly ? 0600u : 0666u, true};
  auto replaced = replace_file_at(folder_fd, folder, name, bytes, mode);
  if (!replaced) return fail(write_failure(replaced.error().path, replaced.error().error));
  return {};
}

int remove_tree_at(int folder_fd, const std::string& name) {
  // Tried as a plain file first: this deletes files and links in one call, and EISDIR is Linux's
  // answer for a real folder.
  if (unlinkat(folder_fd, name.c_str(), 0) == 0) return 0;
  if (errno != EISDIR) return errno;

  // If the folder was swapped for a link since the unlink, this open fails instead of entering the
  // link's target.
  UniqueFd fd(openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  auto entries = folder_entries_at(fd.get());
  if (!entries) return entries.error();
  for (const std::string& entry : *entries) {
    // The first failure ends the whole removal; entries deleted before it stay deleted.
    if (const int error = remove_tree_at(fd.get(), entry); error != 0) return error;
  }
  if (unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) != 0) return errno;
  return 0;
}

}  // namespace velmor::agent_skills
