// Reading what /proc tells about a process: small files read with a limit
// and without waiting on anything that is not a regular file, and the few
// facts that name the application a process belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::detect {

// At most `max_bytes` of a regular file; nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path, size_t max_bytes);

// The NUL-separated words of a cmdline or environ file.
std::vector<std::string> nul_separated(std::string_view text);

// The application id that a sandbox's /.flatpak-info names.
std::optional<std::string> flatpak_id_of_info(const std::string& info);
// The application ids that the cgroup of a process names: the Flatpak id of
// an "app-flatpak-<id>-<n>.scope", the snap of a "snap.<name>.<app>…" unit.
std::optional<std::string> flatpak_id_of_cgroup(std::string_view cgroup);
std::optional<std::string> snap_name_of_cgroup(std::string_view cgroup);
// The ids of a process in each pid namespace it is in, from the table's own
// namespace down to its innermost, by the "NSpid" line of its
// /proc/<pid>/status; empty when the text has no such line.
std::vector<uint32_t> namespace_pids_of_status(std::string_view status);
// The value of NAME in an environment's words ("NAME=value").
std::optional<std::string> environment_value(const std::vector<std::string>& environment,
                                             std::string_view name);

}  // namespace velmor::detect
