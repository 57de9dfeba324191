// Replacing a file in one step: a reader (or a crash) sees the old content or
// the new one, never a torn mix.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmor {

// The mode the replacement gets.
struct ReplacedFileMode {
  mode_t created = 0666;      // when no regular file was there (the umask applies)
  bool keep_existing = true;  // a regular file already there passes its mode on
  // How long to wait while another writer holds the temporary file.
  std::chrono::milliseconds lock_wait = std::chrono::seconds(2);
};

// Why a replacement failed: the errno value and the file it concerns (the
// temporary file while it is written, the target when the rename fails).
struct ReplaceFailure {
  std::filesystem::path path;
  int error = 0;
};

// Replaces `name` inside the open folder `folder_fd` through the hidden
// temporary file ".<name>.velmor-tmp" beside it, flushed to disk and renamed
// over the target; the folder is flushed too so that the rename lasts. The
// writer holds a lock on the temporary file from opening it to the rename,
// so two writers (in any processes) never install each other's half-written
// file: the second waits (up to `lock_wait`, then fails with EWOULDBLOCK). No
// link is followed: one at the target's place is replaced itself. `folder`
// is the folder's path, for the failure. On failure the temporary file is
// gone.
Result<void, ReplaceFailure> replace_file_at(int folder_fd, const std::filesystem::path& folder,
                                             const std::string& name, std::string_view bytes,
                                             ReplacedFileMode mode);

// Why a write through `replace_file_through_links` failed, with the errno
// value and the path it concerns.
struct LinkedWriteFailure {
  enum class Stage {
    Link,    // a link on the way cannot be read, or they loop (ELOOP)
    Name,    // the path names no file (a folder, "." or "..")
    Folder,  // the target's folder cannot be created or opened
    Write,   // the replacement itself (see replace_file_at)
  };
  Stage stage = Stage::Write;
  std::filesystem::path path;
  int error = 0;
};

// Where a write to `path` lands: a link in its place (a file kept among the
// user's dotfiles, say) is followed, link after link, to the file it names,
// so that the link itself stays. Fails with the errno value of a broken chain.
Result<std::filesystem::path, int> link_target_of(const std::filesystem::path& path);

// Replaces the file at `path` in one step as replace_file_at does, in the
// folder of the file a link there names (creating that folder), so that a
// link at `path` stays and names the new content.
Result<void, LinkedWriteFailure> replace_file_through_links(const std::filesystem::path& path,
                                                            std::string_view bytes,
                                                            ReplacedFileMode mode);

}  // namespace velmor
