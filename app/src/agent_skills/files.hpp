// File work of the installer at the level of folder descriptors, so that a
// link planted inside an agent's folders is never followed when writing or
// deleting.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent_skills/installer.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace velmor::agent_skills {

// The operating system's description of an errno value.
std::string system_error_text(int error);

// The errno value of a failed open of `name` inside the open folder, where a
// link met in place of a folder (refused with ENOTDIR) reads as ELOOP, which
// tells the user what is wrong.
int link_aware_error(int folder_fd, const std::string& name);

// "Could not read {path}: {reason}".
Error read_failure(const std::filesystem::path& path, std::string_view reason);

// Configuration files larger than this are not read.
inline constexpr size_t kMaxConfigFileBytes = 64 * 1024 * 1024;

// What stands at a configuration file's path.
struct ConfigFile {
  // The text of the regular file there (a link to one is read through);
  // nothing when no regular file is there.
  std::optional<std::string> text;
  // Something other than a regular file is there (a folder, a pipe, a
  // device, a link to one); it was not read.
  bool not_regular = false;
};

// The configuration file at `path`. A regular file over the limit, one that
// cannot be read, and text that is not UTF-8 are a failure.
Result<ConfigFile> read_config_file(const std::filesystem::path& path);

// The text of the file when a regular file is there (a link to one is read
// through); nothing when there is none. Anything else there (a folder, a
// pipe, a device, a file over the limit) and text that is not UTF-8 are a
// failure.
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path);

// Opens `base` (as the user laid it out, links included), then creates and
// opens each of `names` below it without following a link. The failure names
// the whole folder asked for.
Result<UniqueFd> open_folder_chain(const std::filesystem::path& base,
                                   const std::vector<std::string>& names);

// Replaces `name` inside the open folder through a hidden temporary file
// created exclusively beside it. `folder` is the folder's path, for messages.
Status write_file_in(int folder_fd, const std::filesystem::path& folder, const std::string& name,
                     std::string_view bytes, FileAccess access);

// Deletes `name` inside the open folder with all its content; a link is
// deleted itself, never what it points to. Answers 0 or an errno value.
int remove_tree_at(int folder_fd, const std::string& name);

}  // namespace velmor::agent_skills
