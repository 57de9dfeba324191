// What an update may touch on disk. It replaces only a folder that is the
// program's own installation, and it removes at a later start only the
// packages and unpacked folders that it made itself, known by an exact
// record, never by their names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmor::framework::detail {

// The file in an installed folder (and in every package) that marks it as the
// program's installation: its first line is kInstallMarkerHeader, every
// further line names one file, folder or link of the installation, relative
// to the folder and with '/' between its parts. The marker does not name
// itself.
inline constexpr std::string_view kInstallMarkerName = ".velmor-install";
inline constexpr std::string_view kInstallMarkerHeader = "velmor installation";

// The names of what updates make: packages `<data folder>/update-XXXXXX` and
// unpacked folders `<installed folder>.update-XXXXXX` beside the installed
// one, XXXXXX filled as mkstemp fills it.
inline constexpr std::string_view kPackagePrefix = "update-";
inline constexpr std::string_view kStagingInfix = ".update-";

// Why a folder is no installation that an update may replace whole.
struct NotAnInstallation {
  std::string reason;
  std::string file;  // the entry that is not part of it, when that is why
};

// How closely a folder must match its marker. An installed folder holds
// nothing the marker does not name; a package holds, besides, everything it
// names, so that an installed marker never names a file the package did not
// bring.
enum class MarkerMatch { NamesEveryEntry, NamesExactlyTheEntries };

// Nothing when `folder` (not a link) holds the marker and matches it as
// `match` says; else why not.
std::optional<NotAnInstallation> check_installation(
    const std::filesystem::path& folder, MarkerMatch match = MarkerMatch::NamesEveryEntry);

// Removes from `folder`, an installation that an update replaced, the
// entries its marker names (links and files, then the folders named once
// they are empty, deepest first; no link is followed), then the marker and
// the folder itself. Anything else stays where it is, and the folder with
// it; a log line names the folder and what it kept. Answers what was kept.
std::vector<std::string> remove_replaced_installation(const std::filesystem::path& folder);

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
  // Drops the lines of `path` whatever is there: it is no longer the
  // updater's to remove.
  void forget(const std::filesystem::path& path) const;
  // Removes what an interrupted update left: every recorded entry that is
  // named as an update names what it makes (a package in the record's folder,
  // a folder beside `install_dir`), is still the same regular file or
  // folder (never a link), and that no update under way holds locked. A
  // folder that holds an installation marker loses only what the marker
  // names. Lines of entries in use are kept, all others dropped. When
  // another process holds the record, nothing is done: the next start does
  // it.
  void remove_leftovers(const std::filesystem::path& install_dir) const;

 private:
  std::filesystem::path file_;
};

}  // namespace velmor::framework::detail
