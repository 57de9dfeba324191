// What an update may touch on disk. It replaces only a folder that is the
// program's own installation, and it removes at a later start only the
// packages and unpacked folders that it made itself, known by an exact
// record, never by their names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace velmor::framework::detail {

// The file in an installed folder (and in every package) that marks it as the
// program's installation: its first line is kInstallMarkerHeader, every
// further line names one file, folder or link of the installation, relative
// to the folder and with '/' between its parts. The marker does not name
// itself.
inline constexpr std::string_view kInstallMarkerName = ".velmor-install";
inline constexpr std::string_view kInstallMarkerHeader = "velmor installation";

// Why a folder is no installation that an update may replace whole.
struct NotAnInstallation {
  std::string reason;
  std::string file;  // the entry that is not part of it, when that is why
};

// Nothing when `folder` (not a link) holds the marker and nothing but what
// the marker names; else why not.
std::optional<NotAnInstallation> check_installation(const std::filesystem::path& folder);

// Takes, without waiting, the lock that an update holds on each package and
// folder it made for as long as it works with it; false when another holds
// it, which tells that it is in use.
bool lock_in_use(int fd);

// The record, in the application's data folder, of the packages and unpacked
// folders that updates made: each by its path and by its identity (device,
// inode and birth time), so that nothing the user put at such a path is ever
// taken for one. An entry is recorded right after it was made and before anything
// goes into it, and forgotten once it has been removed.
class UpdateFilesRecord {
 public:
  explicit UpdateFilesRecord(std::filesystem::path file) : file_(std::move(file)) {}

  // Records what `fd` is open on as made at `path`.
  Status add(const std::filesystem::path& path, int fd) const;
  // Drops the lines of `path` once nothing is there any more.
  void forget_removed(const std::filesystem::path& path) const;
  // Removes what an interrupted update left: every recorded entry that is
  // still the same regular file or folder (never a link) and that no update
  // under way holds locked. Lines that no longer match are dropped, those of
  // entries in use are kept.
  void remove_leftovers() const;

 private:
  std::filesystem::path file_;
};

}  // namespace velmor::framework::detail
