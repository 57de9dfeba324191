// Files the framework's plug-ins write for the program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmor::framework::detail {

// Replaces `path` in one step (a temporary file beside it, flushed and renamed
// over it), creating the folder first; a reader sees the old file or the new
// one, never a part. The failure text names the file.
Status write_file_in_one_step(const std::filesystem::path& path, std::string_view bytes,
                              mode_t mode = 0644);

// One argument of a desktop entry's Exec key, quoted and escaped as the
// desktop entry format wants.
std::string desktop_exec_argument(const std::string& arg);
// A value on one line (line breaks become spaces).
std::string desktop_entry_line(const std::string& text);
// This process's executable, or an empty path when it cannot be read.
std::filesystem::path own_executable();

}  // namespace velmor::framework::detail
