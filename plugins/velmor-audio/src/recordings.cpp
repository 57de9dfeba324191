#include "velmor-audio/recordings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace velmor::recording {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kSecondsPerDay = 86'400;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

SystemTime from_timespec(const timespec& ts) {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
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
  return std::clamp<uint32_t>(backup_days, 1, BACKUP_DAYS_MAX);
}

bool is_recording_folder_name(std::string_view name) {
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return all_digits(name);
  return all_digits(name.substr(0, dash)) && all_digits(name.substr(dash + 1));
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
  DIR* dir = ::opendir(recordings.c_str());
  if (!dir) return;
  const int dir_fd = ::dirfd(dir);
  std::vector<std::string> old;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_recording_folder_name(entry->d_name)) continue;
    struct stat st {};
    // Never follow a link: only a real folder inside the recordings folder goes.
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) continue;
    const SystemTime written = from_timespec(st.st_mtim);
    if (now >= written && now - written > max_age) old.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const auto& name : old) {
    std::error_code ec;
    // remove_all takes links found inside as links, without following them.
    fs::remove_all(recordings / name, ec);
  }
}

}  // namespace velmor::recording
