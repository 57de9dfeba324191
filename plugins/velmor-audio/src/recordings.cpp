#include "velmor-audio/recordings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "util/folder_entries.hpp"
#include "util/unique_fd.hpp"
#include "velmor-audio/backup_writers.hpp"

namespace velmor::audio_plugin {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// A decimal number as the program writes one: digits, no leading zero
// unless it is "0" itself.
bool is_plain_decimal(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         (s.size() == 1 || s.front() != '0');
}

SystemTime from_timespec(const timespec& ts) {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Removes an old recording folder the way it was made: the WAV files a
// recording writes, then the folder itself once that left it empty. Whatever
// else is in it (the member's own files, links) keeps the folder in place.
void remove_recording_folder(int recordings_fd, const std::string& name) {
  UniqueFd folder(::openat(recordings_fd, name.c_str(), kFolderFlags));
  if (folder.get() < 0) return;
  for (const char* file : {kMicRawBackupFile, kMicBackupFile, kRoomBackupFile}) {
    struct stat st {};
    if (::fstatat(folder.get(), file, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      (void)::unlinkat(folder.get(), file, 0);
    }
  }
  (void)::unlinkat(recordings_fd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

std::optional<fs::path> recordings_folder(const std::optional<fs::path>& app_data_dir) {
  if (!app_data_dir) return std::nullopt;
  return *app_data_dir / "recordings";
}

uint64_t unix_seconds(SystemTime t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

uint32_t backup_max_age_days(uint32_t backup_days) {
  return std::clamp<uint32_t>(backup_days, 1, kBackupDaysMax);
}

bool is_recording_folder_name(std::string_view name) {
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return is_plain_decimal(name);
  const std::string_view count = name.substr(dash + 1);
  return is_plain_decimal(name.substr(0, dash)) && is_plain_decimal(count) && count != "0" &&
         count != "1";
}

fs::path name_recording_dir(const fs::path& recordings, SystemTime now) {
  const std::string second = std::to_string(unix_seconds(now));
  fs::path candidate = recordings / second;
  std::error_code ec;
  // symlink_status: a dangling link of that name still takes the name.
  for (unsigned n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = recordings / (second + "-" + std::to_string(n));
  }
  return candidate;
}

void prune_recordings(const fs::path& recordings, uint32_t backup_days, SystemTime now) {
  const auto max_age = std::chrono::seconds(backup_max_age_days(backup_days) * kSecondsPerDay);
  // A recordings folder that is a link leads somewhere the program did not
  // make: nothing is pruned there.
  UniqueFd recordings_fd(::open(recordings.c_str(), kFolderFlags));
  if (recordings_fd.get() < 0) return;
  auto names = folder_entries_at(recordings_fd.get());
  if (!names) return;
  for (const auto& name : *names) {
    if (!is_recording_folder_name(name)) continue;
    struct stat st {};
    if (::fstatat(recordings_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) continue;
    const SystemTime written = from_timespec(st.st_mtim);
    if (now >= written && now - written > max_age)
      remove_recording_folder(recordings_fd.get(), name);
  }
}

}  // namespace velmor::audio_plugin
