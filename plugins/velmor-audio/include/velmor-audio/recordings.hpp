// Where recordings keep their WAV backups, how their folders are named and
// how old ones are pruned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/clock.hpp"

namespace velmor::audio_plugin {

// The longest a recording folder is kept, in days.
inline constexpr uint32_t kBackupDaysMax = 90;

// "recordings" inside the application data folder, when there is one.
std::optional<std::filesystem::path> recordings_folder(
    const std::optional<std::filesystem::path>& app_data_dir);

// Whole Unix seconds of a wall-clock time; 0 before 1970.
uint64_t unix_seconds(SystemTime t);

// The days a folder is kept for the setting backup_days: 1 to 90.
uint32_t backup_max_age_days(uint32_t backup_days);

// Whether a folder name is one this program gives a recording: the start
// second in decimal, optionally followed by "-" and a count (2 or more) when
// an earlier recording already took that second; no leading zeros.
bool is_recording_folder_name(std::string_view name);

// The folder for a recording starting at `now`: the Unix second, or, when a
// folder of that name already exists, the first free "<second>-<n>" (n ≥ 2),
// so that two starts within one second never share files. Not created here.
std::filesystem::path name_recording_dir(const std::filesystem::path& recordings, SystemTime now);

// Removes recording folders whose last write is more than the kept days
// before `now`. Only what a recording creates goes: real folders named like
// recordings directly inside `recordings`, their WAV backups, and the folder
// once that left it empty; links, files, other names and anything else a
// folder holds are left alone. A `recordings` that is itself a link is not
// pruned at all. Never fails: unreadable entries and failed removals are
// skipped.
void prune_recordings(const std::filesystem::path& recordings, uint32_t backup_days,
                      SystemTime now);

}  // namespace velmor::audio_plugin
