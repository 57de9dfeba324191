// Installed applications from the XDG desktop entries. The user's folder is
// read before the machine's, and a desktop-file id found in an earlier folder
// hides the same id further on: that is how a user's copy (or a copy marked
// Hidden) replaces or removes a machine's entry.
#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "detect/installed_apps.hpp"
#include "detect/program_names.hpp"
#include "util/regular_file.hpp"

namespace velmor::detect {

namespace {

namespace fs = std::filesystem;

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
constexpr std::string_view kApplications = "applications";

struct DesktopFile {
  std::string id;  // the desktop-file id: the path below the folder, '/' read as '-'
  fs::path path;
};

// Every "*.desktop" below `folder`, in the order of their paths.
std::vector<DesktopFile> desktop_files(const fs::path& folder) {
  std::vector<DesktopFile> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
    std::string id = path.lexically_relative(folder).string();
    std::replace(id.begin(), id.end(), '/', '-');
    files.push_back({std::move(id), path});
  }
  std::sort(files.begin(), files.end(),
            [](const DesktopFile& a, const DesktopFile& b) { return a.path < b.path; });
  return files;
}

std::optional<std::string> read_string(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, kGroup, key, nullptr);
  if (!value) return std::nullopt;
  std::string out(value);
  g_free(value);
  return out;
}

bool read_flag(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  const gboolean value = g_key_file_get_boolean(file, kGroup, key, &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  return value;
}

constexpr const char* kFlatpakKey = "X-Flatpak";
constexpr const char* kSnapKey = "X-SnapInstanceName";

// The program an entry starts: the application its X-Flatpak or
// X-SnapInstanceName key names (a snap instance's "_key" left out), else its
// TryExec unless that is a launcher, else what its Exec line runs through
// its launchers (flatpak run, env, snap, shells, interpreters).
std::optional<std::string> program_of(GKeyFile* file) {
  if (auto flatpak = read_string(file, kFlatpakKey); flatpak && !flatpak->empty()) return flatpak;
  if (auto snap = read_string(file, kSnapKey); snap && !snap->empty()) {
    return snap->substr(0, snap->find('_'));
  }
  if (auto try_exec = read_string(file, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC);
      try_exec && !try_exec->empty() &&
      !is_launcher_program(fs::path(*try_exec).filename().string())) {
    return try_exec;
  }
  auto exec = read_string(file, G_KEY_FILE_DESKTOP_KEY_EXEC);
  if (!exec) return std::nullopt;
  return launched_program(command_words(*exec));
}

struct DesktopEntry {
  bool application = false;  // Type=Application; other types describe no program
  InstalledAppEntry entry;
};

// Far more than a desktop entry holds.
constexpr size_t kMaxDesktopEntryBytes = 1024 * 1024;

// Nothing when the file cannot be read as a desktop entry.
std::optional<DesktopEntry> read_entry(const fs::path& path) {
  // A pipe, a device or a huge file among the entries is skipped unread.
  auto text = read_regular_file_bytes(path, kMaxDesktopEntryBytes);
  if (!text) return std::nullopt;
  GKeyFile* file = g_key_file_new();
  std::optional<DesktopEntry> out;
  if (g_key_file_load_from_data(file, text->data(), text->size(), G_KEY_FILE_NONE, nullptr) &&
      g_key_file_has_group(file, kGroup)) {
    DesktopEntry d;
    d.application = read_string(file, G_KEY_FILE_DESKTOP_KEY_TYPE) ==
                    std::string(G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    if (auto program = program_of(file)) {
      if (auto app = app_from_executable(fs::path(*program).filename().string())) {
        d.entry.id = app->id;
      }
    }
    d.entry.name = read_string(file, G_KEY_FILE_DESKTOP_KEY_NAME);
    d.entry.system_component = read_flag(file, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY) ||
                               read_flag(file, G_KEY_FILE_DESKTOP_KEY_HIDDEN);
    out = std::move(d);
  }
  g_key_file_free(file);
  return out;
}

class DesktopEntrySource final : public InstalledAppSource {
 public:
  explicit DesktopEntrySource(std::vector<fs::path> folders) : folders_(std::move(folders)) {}

  std::vector<InstalledAppEntry> entries() override {
    std::vector<InstalledAppEntry> out;
    std::set<std::string> seen;
    for (const auto& folder : folders_) {
      for (const auto& file : desktop_files(folder)) {
        if (seen.contains(file.id)) continue;
        auto desktop = read_entry(file.path);
        if (!desktop) continue;
        seen.insert(file.id);
        if (desktop->application) out.push_back(std::move(desktop->entry));
      }
    }
    return out;
  }

 private:
  std::vector<fs::path> folders_;
};

}  // namespace

std::unique_ptr<InstalledAppSource> desktop_entry_source(system::EnvLookup env,
                                                         std::optional<std::string> account_home) {
  std::vector<fs::path> folders;
  if (auto user =
          system::resolve_user_dir(system::UserDir::Data, kApplications, env, account_home)) {
    folders.push_back(*user);
  }
  for (auto& folder : system::data_dirs(env, kApplications)) folders.push_back(std::move(folder));
  return std::make_unique<DesktopEntrySource>(std::move(folders));
}

}  // namespace velmor::detect
