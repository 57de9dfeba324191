#include "update_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "util/log.hpp"
#include "util/regular_file.hpp"
#include "util/unique_fd.hpp"

namespace velmor::framework::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "velmor_framework::updater";
// Far more than an installation names or than the record ever holds.
constexpr size_t kMaxMarkerBytes = 4 << 20;
constexpr size_t kMaxRecordBytes = 1 << 20;

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// What tells one file or folder from any other: its device and inode, and
// its birth time, since a file system hands a freed inode number to the next
// file made (zero where the file system keeps no birth time).
struct Identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t born_s = 0;
  uint32_t born_ns = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  Identity id{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, 0, 0};
  if (st.stx_mask & STATX_BTIME) {
    id.born_s = st.stx_btime.tv_sec;
    id.born_ns = st.stx_btime.tv_nsec;
  }
  return id;
}

// One line of the record: "<device> <inode> <birth s> <birth ns> <path>".
struct Made {
  Identity id;
  std::string path;
};

std::optional<Made> parse_line(std::string_view line) {
  Made made;
  auto number = [&](auto& out) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    auto [end, ec] = std::from_chars(line.data(), line.data() + space, out);
    if (ec != std::errc() || end != line.data() + space) return false;
    line.remove_prefix(space + 1);
    return true;
  };
  if (!number(made.id.device) || !number(made.id.inode) || !number(made.id.born_s) ||
      !number(made.id.born_ns) || line.empty()) {
    return std::nullopt;
  }
  made.path = std::string(line);
  return made;
}

std::string line_of(const Made& made) {
  return std::to_string(made.id.device) + ' ' + std::to_string(made.id.inode) + ' ' +
         std::to_string(made.id.born_s) + ' ' + std::to_string(made.id.born_ns) + ' ' + made.path +
         '\n';
}

// The record's file, open and locked against every other update, of this
// process or another, until it is closed. An emptied record is removed, so
// the file locked must still be the one at its path. With `busy` given, the
// lock is not waited for: when another holds it, `busy` is set and the open
// fails.
class LockedRecord {
 public:
  static Result<LockedRecord> open(const fs::path& file, bool create, bool* busy = nullptr) {
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    for (;;) {
      UniqueFd fd(::open(file.c_str(), flags, 0600));
      if (!fd) return fail(errno_text("Could not open " + file.string()));
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return fail(errno_text("Could not read " + file.string()));
      if (!S_ISREG(st.st_mode)) {
        return fail("Could not use " + file.string() + ": not a regular file");
      }
      while (::flock(fd.get(), LOCK_EX | (busy ? LOCK_NB : 0)) != 0) {
        if (busy && errno == EWOULDBLOCK) {
          *busy = true;
          return fail("Could not lock " + file.string() + ": another process holds it");
        }
        if (errno != EINTR) return fail(errno_text("Could not lock " + file.string()));
      }
      struct stat now {};
      if (::lstat(file.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
        return LockedRecord(file, std::move(fd));
      }
      if (!create) return fail("Could not open " + file.string() + ": it was removed");
    }
  }

  // Every line that reads as one; a torn last line (a crash while it was
  // written) is left out.
  Result<std::vector<Made>> lines() const {
    std::string text;
    char buffer[8192];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_.get(), buffer, sizeof(buffer), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno_text("Could not read " + file_.string()));
      if (n == 0) break;
      if (text.size() + static_cast<size_t>(n) > kMaxRecordBytes) {
        return fail("Could not read " + file_.string() + ": larger than " +
                    std::to_string(kMaxRecordBytes) + " bytes");
      }
      text.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    std::vector<Made> out;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      if (auto made = parse_line(std::string_view(text).substr(start, end - start))) {
        out.push_back(std::move(*made));
      }
    }
    return out;
  }

  Status append(const Made& made) const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return fail(errno_text("Could not read " + file_.string()));
    return write_at(line_of(made), st.st_size);
  }

  // An empty record is removed rather than left behind.
  Status replace(const std::vector<Made>& lines) const {
    if (lines.empty()) {
      if (::unlink(file_.c_str()) != 0)
        return fail(errno_text("Could not remove " + file_.string()));
      return {};
    }
    std::string text;
    for (const auto& made : lines) text += line_of(made);
    if (::ftruncate(fd_.get(), 0) != 0)
      return fail(errno_text("Could not write " + file_.string()));
    return write_at(text, 0);
  }

 private:
  LockedRecord(fs::path file, UniqueFd fd) : file_(std::move(file)), fd_(std::move(fd)) {}

  Status write_at(std::string_view text, off_t at) const {
    while (!text.empty()) {
      const ssize_t n = ::pwrite(fd_.get(), text.data(), text.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(errno_text("Could not write " + file_.string()));
      text.remove_prefix(static_cast<size_t>(n));
      at += n;
    }
    if (::fdatasync(fd_.get()) != 0) return fail(errno_text("Could not write " + file_.string()));
    return {};
  }

  fs::path file_;
  UniqueFd fd_;
};

// The names listed by the marker in `folder`, or why there are none.
Result<std::unordered_set<std::string>, NotAnInstallation> marker_names(const fs::path& folder) {
  const fs::path marker = folder / kInstallMarkerName;
  std::error_code ec;
  if (fs::symlink_status(marker, ec).type() != fs::file_type::regular) {
    return fail(NotAnInstallation{"it holds no installation marker", {}});
  }
  auto text = read_regular_file_bytes(marker, kMaxMarkerBytes);
  if (!text) {
    return fail(NotAnInstallation{
        "its installation marker cannot be read: " + describe(text.error(), kMaxMarkerBytes), {}});
  }
  std::string_view rest = *text;
  auto next_line = [&] {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return line;
  };
  if (next_line() != kInstallMarkerHeader) {
    return fail(NotAnInstallation{"its installation marker is not the program's", {}});
  }
  std::unordered_set<std::string> named;
  while (!rest.empty()) {
    if (auto line = next_line(); !line.empty()) named.emplace(line);
  }
  return named;
}

// Removes from the folder open as `dir`, whose entries are `prefix` followed
// by their names, those that `named` lists, and adds every other one to
// `kept`. Works through descriptors, so that no link met on the way is
// followed, whatever is put in place meanwhile.
void remove_named(int dir, const std::string& prefix, const std::unordered_set<std::string>& named,
                  std::vector<std::string>& kept) {
  std::vector<std::string> names;
  // The listing gets a descriptor of its own, which closedir closes.
  if (UniqueFd copy(::dup(dir)); copy) {
    if (DIR* listing = ::fdopendir(copy.get())) {
      (void)copy.release();
      ::rewinddir(listing);
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
      ::closedir(listing);
    }
  }
  for (const auto& name : names) {
    const std::string entry = prefix + name;
    if (!named.contains(entry)) {
      kept.push_back(entry);
      continue;
    }
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) kept.push_back(entry);
      continue;
    }
    const size_t kept_before = kept.size();
    if (UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        sub) {
      remove_named(sub.get(), entry + "/", named, kept);
    }
    // A folder that still holds what was kept stays with it.
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
        kept.size() == kept_before) {
      kept.push_back(entry);
    }
  }
}

// The path a record line names, made plain: absolute, with no '.' or '..'
// parts and no trailing '/'; nothing when it is not absolute.
std::optional<fs::path> plain_path(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  fs::path plain = path.lexically_normal();
  if (!plain.has_filename()) plain = plain.parent_path();
  return plain;
}

// Whether `path` is `folder` / `prefix` followed by six letters or digits,
// as mkstemp and mkdtemp name what they make.
bool named_as_made(const fs::path& path, const fs::path& folder, std::string_view prefix) {
  if (path.parent_path() != folder) return false;
  const std::string name = path.filename().string();
  return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

enum class Leftover { Gone, InUse, Kept, Removed, LeftToTheUser };

// Removes the recorded entry when it is still what the record says (a
// package file, or an unpacked or replaced folder) and nobody holds its
// lock. A folder with a marker loses only what its marker names.
Leftover remove_if_left_over(const Made& made, bool folder) {
  UniqueFd fd(::open(made.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return Leftover::Gone;  // absent, or a link: never the updater's
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) ||
      identity_of(fd.get()) != made.id) {
    return Leftover::Gone;
  }
  if (!lock_in_use(fd.get())) return Leftover::InUse;
  std::error_code ec;
  if (folder && fs::symlink_status(fs::path(made.path) / kInstallMarkerName, ec).type() !=
                    fs::file_type::not_found) {
    if (!remove_replaced_installation(made.path).empty()) return Leftover::LeftToTheUser;
    log::info(kLogTarget, "leftover of an interrupted update removed", {log::f("path", made.path)});
    return Leftover::Removed;
  }
  fs::remove_all(made.path, ec);
  if (ec) {
    log::warn(kLogTarget, "leftover of an interrupted update not removed",
              {log::f("path", made.path), log::f("error", ec.message())});
    return Leftover::Kept;
  }
  log::info(kLogTarget, "leftover of an interrupted update removed", {log::f("path", made.path)});
  return Leftover::Removed;
}

}  // namespace

bool lock_in_use(int fd) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

std::optional<NotAnInstallation> check_installation(const fs::path& folder, MarkerMatch match) {
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) {
    return NotAnInstallation{"it is not a folder", {}};
  }
  auto named = marker_names(folder);
  if (!named) return named.error();
  std::unordered_set<std::string> present;
  // Links are listed, never followed.
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string name = it->path().lexically_relative(folder).generic_string();
    if (name == kInstallMarkerName) continue;
    if (!named->contains(name)) {
      return NotAnInstallation{"it holds a file that its installation marker does not name", name};
    }
    present.insert(std::move(name));
  }
  if (ec) return NotAnInstallation{"it cannot be read: " + ec.message(), {}};
  if (match == MarkerMatch::NamesExactlyTheEntries && present.size() != named->size()) {
    std::vector<std::string> missing;
    for (const auto& name : *named) {
      if (!present.contains(name)) missing.push_back(name);
    }
    return NotAnInstallation{"its installation marker names a file that it does not hold",
                             *std::min_element(missing.begin(), missing.end())};
  }
  return std::nullopt;
}

std::vector<std::string> remove_replaced_installation(const fs::path& folder) {
  std::vector<std::string> kept;
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return kept;
  auto named = marker_names(folder);
  std::unordered_set<std::string> names = named ? std::move(*named) : decltype(names)();
  // The marker goes last, and only when it is the program's.
  if (named) names.erase(std::string(kInstallMarkerName));
  remove_named(dir.get(), "", names, kept);
  if (named) {
    std::erase(kept, std::string(kInstallMarkerName));
    ::unlinkat(dir.get(), std::string(kInstallMarkerName).c_str(), 0);
  }
  if (kept.empty() && ::rmdir(folder.c_str()) == 0) return kept;
  if (kept.empty()) kept.push_back(".");
  std::sort(kept.begin(), kept.end());
  // Enough to find them by; the folder holds the rest.
  constexpr size_t kNamesLogged = 20;
  std::string files;
  for (size_t i = 0; i < kept.size() && i < kNamesLogged; ++i) {
    files += (i > 0 ? ", " : "") + kept[i];
  }
  if (kept.size() > kNamesLogged) {
    files += " and " + std::to_string(kept.size() - kNamesLogged) + " more";
  }
  log::warn(kLogTarget, "files that are not the program's kept in the replaced installation",
            {log::f("folder", folder.string()), log::f("files", files)});
  return kept;
}

Status UpdateFilesRecord::add(const fs::path& path, int fd) const {
  const std::string text = path.string();
  if (text.find('\n') != std::string::npos) {
    return fail("Could not record " + text + ": its name holds a line break");
  }
  auto id = identity_of(fd);
  if (!id) return fail(errno_text("Could not read " + text));
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) return fail("Could not create " + file_.parent_path().string() + ": " + ec.message());
  auto record = LockedRecord::open(file_, true);
  if (!record) return fail(record.error().text);
  return record->append(Made{*id, text});
}

void UpdateFilesRecord::forget_removed(const fs::path& path) const {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) forget(path);
}

void UpdateFilesRecord::forget(const fs::path& path) const {
  auto record = LockedRecord::open(file_, false);
  if (!record) return;
  auto lines = record->lines();
  if (!lines) return;
  if (std::erase_if(*lines, [&](const Made& made) { return made.path == path.string(); }) > 0) {
    ignore_failure(record->replace(*lines));
  }
}

void UpdateFilesRecord::remove_leftovers(const fs::path& install_dir) const {
  std::error_code ec;
  if (fs::symlink_status(file_, ec).type() == fs::file_type::not_found) return;
  bool busy = false;
  auto record = LockedRecord::open(file_, false, &busy);
  if (busy) {
    log::info(kLogTarget,
              "leftovers of interrupted updates left to the next start: their record is in use",
              {log::f("path", file_.string())});
    return;
  }
  auto lines = record ? record->lines() : Result<std::vector<Made>>(fail(record.error().text));
  if (!lines) {
    log::warn(kLogTarget, "leftovers of interrupted updates not looked for",
              {log::f("path", file_.string()), log::f("error", lines.error().text)});
    return;
  }
  // Packages are made beside the record, unpacked folders beside the
  // installation.
  const auto data_dir = plain_path(file_.parent_path());
  const auto install = plain_path(install_dir);
  const std::string staging_prefix =
      install ? install->filename().string() + std::string(kStagingInfix) : std::string();
  std::vector<Made> kept;
  for (const auto& line : *lines) {
    const auto path = plain_path(line.path);
    const bool package = path && data_dir && named_as_made(*path, *data_dir, kPackagePrefix);
    const bool folder =
        path && install && named_as_made(*path, install->parent_path(), staging_prefix);
    if (!package && !folder) {
      log::info(kLogTarget, "update record line dropped: it names nothing an update makes",
                {log::f("path", line.path)});
      continue;
    }
    const Made made{line.id, path->string()};
    const Leftover outcome = remove_if_left_over(made, folder);
    if (outcome == Leftover::InUse || outcome == Leftover::Kept) kept.push_back(made);
  }
  ignore_failure(record->replace(kept));
}

}  // namespace velmor::framework::detail
