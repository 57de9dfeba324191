#include "proc_files.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "util/unique_fd.hpp"

namespace velmor::detect {

namespace {

constexpr std::string_view kFlatpakScope = "app-flatpak-";
constexpr std::string_view kSnapUnit = "snap.";
constexpr std::string_view kScope = ".scope";

// Every folder name of every cgroup path in a /proc/<pid>/cgroup text
// ("hierarchy:controllers:/a/b/c" per line).
std::vector<std::string_view> cgroup_parts(std::string_view cgroup) {
  std::vector<std::string_view> parts;
  while (!cgroup.empty()) {
    const auto end = cgroup.find('\n');
    std::string_view line = cgroup.substr(0, end);
    cgroup = end == std::string_view::npos ? std::string_view() : cgroup.substr(end + 1);
    const auto colon = line.find(':', line.find(':') + 1);
    if (colon == std::string_view::npos) continue;
    std::string_view path = line.substr(colon + 1);
    while (!path.empty()) {
      const auto slash = path.find('/');
      if (slash != 0) parts.push_back(path.substr(0, slash));
      if (slash == std::string_view::npos) break;
      path = path.substr(slash + 1);
    }
  }
  return parts;
}

}  // namespace

std::optional<std::string> read_small_file(const std::string& path, size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < max_bytes) {
    const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, max_bytes - text.size()));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

std::vector<std::string> nul_separated(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    const auto end = text.find('\0');
    words.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text = text.substr(end + 1);
  }
  return words;
}

std::optional<std::string> flatpak_id_of_info(const std::string& info) {
  GKeyFile* file = g_key_file_new();
  std::optional<std::string> id;
  if (g_key_file_load_from_data(file, info.data(), info.size(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* name = g_key_file_get_string(file, "Application", "name", nullptr)) {
      if (*name) id = name;
      g_free(name);
    }
  }
  g_key_file_free(file);
  return id;
}

std::optional<std::string> flatpak_id_of_cgroup(std::string_view cgroup) {
  for (std::string_view part : cgroup_parts(cgroup)) {
    if (!part.starts_with(kFlatpakScope) || !part.ends_with(kScope)) continue;
    part.remove_prefix(kFlatpakScope.size());
    part.remove_suffix(kScope.size());
    // What follows the id is "-" and a number.
    const auto dash = part.find_last_of('-');
    if (dash == std::string_view::npos || dash == 0) continue;
    const std::string_view number = part.substr(dash + 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    return std::string(part.substr(0, dash));
  }
  return std::nullopt;
}

std::optional<std::string> snap_name_of_cgroup(std::string_view cgroup) {
  for (std::string_view part : cgroup_parts(cgroup)) {
    if (!part.starts_with(kSnapUnit)) continue;
    part.remove_prefix(kSnapUnit.size());
    // "snap.NAME.app…", or "snap.NAME_instance.app…" for a second instance.
    const auto end = part.find_first_of("._");
    if (end == std::string_view::npos || end == 0) continue;
    return std::string(part.substr(0, end));
  }
  return std::nullopt;
}

std::vector<uint32_t> namespace_pids_of_status(std::string_view status) {
  constexpr std::string_view kField = "NSpid:";
  std::vector<uint32_t> pids;
  for (size_t at = 0; at < status.size();) {
    const size_t end = std::min(status.find('\n', at), status.size());
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kField)) continue;
    line.remove_prefix(kField.size());
    while (true) {
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      uint32_t pid = 0;
      const auto [next, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
      if (ec != std::errc() ||
          (next != line.data() + line.size() && *next != ' ' && *next != '\t')) {
        return {};
      }
      pids.push_back(pid);
      line.remove_prefix(static_cast<size_t>(next - line.data()));
    }
    break;
  }
  return pids;
}

std::optional<std::string> environment_value(const std::vector<std::string>& environment,
                                             std::string_view name) {
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

}  // namespace velmor::detect
