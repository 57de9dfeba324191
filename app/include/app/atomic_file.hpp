// Replacing a file in one step: a reader (or a crash) sees the old content or
// the new one, never a torn mix.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmor::app {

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

}  // namespace velmor::app
