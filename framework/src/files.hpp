// Files the framework's plug-ins write for the program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace velmor::framework::detail {

// Replaces `path` in one step (a temporary file beside it, flushed and renamed
// over it), creating the folder first; a reader sees the old file or the new
// one, never a part. The failure text names the file.
Status write_file_in_one_step(const std::filesystem::path& path, std::string_view bytes,
                              mode_t mode = 0644);

}  // namespace velmor::framework::detail
