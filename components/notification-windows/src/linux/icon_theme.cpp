/*
 * Finds the file for a named icon by searching themes, their parents and finally plain picture
 * folders. load_theme turns a theme's index into a list of candidate folders, lookup_in_theme
 * picks a file by size, and find_theme_icon walks the chain of themes until one has the name.
 * Indexes are parsed anew on each search and nothing is kept between calls. The order of the bases
 * in the search path decides which of several equally good files wins.
 */
#include "linux/icon_theme.hpp"

#include <glib.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <deque>
#include <set>

#include "system/user_dirs.hpp"
#include "util/regular_file.hpp"

namespace velmor::notification {

namespace fs = std::filesystem;

namespace {

// Tried in this order within a folder, so a PNG wins over an SVG of the same name.
constexpr std::array<const char*, 3> kExtensions = {".png", ".svg", ".xpm"};
// Far more than a theme's index holds.
constexpr size_t kMaxThemeIndexBytes = 1024 * 1024;

// One folder of a theme inside one base. The defaults, Threshold with a margin of 2, apply where
// the index gives no value.
struct ThemeDir {
  fs::path folder;
  enum class Type { Fixed, Scalable, Threshold } type = Type::Threshold;
  int size = 0, min_size = 0, max_size = 0, threshold = 2;

  bool matches(int wanted) const {
    switch (type) {
      case Type::Fixed:
        return size == wanted;
      case Type::Scalable:
        return min_size <= wanted && wanted <= max_size;
      case Type::Threshold:
        // Size 32 with threshold 2 accepts 30 to 34.
        return size - threshold <= wanted && wanted <= size + threshold;
    }
    return false;
  }
  // How far the wanted size lies outside the folder's range, zero inside it. For 32, a Fixed
  // folder of 24 gives 8 and a Scalable one of 48 to 256 gives 16.
  int distance(int wanted) const {
    const int low = type == Type::Fixed      ? size
                    : type == Type::Scalable ? min_size
                                             : size - threshold;
    const int high = type == Type::Fixed      ? size
                     : type == Type::Scalable ? max_size
                                              : size + threshold;
    if (wanted < low) return low - wanted;
    if (wanted > high) return wanted - high;
    return 0;
  }
};

struct Theme {
  std::vector<ThemeDir> dirs;
  std::vector<std::string> inherits;
};

int integer(GKeyFile* file, const char* group, const char* key, int fallback) {
  GError* error = nullptr;
  const int value = g_key_file_get_integer(file, group, key, &error);
  // The error, not the value, tells a missing or malformed key from a real 0.
  if (error) {
    g_error_free(error);
    return fallback;
  }
  return value;
}

// The theme as its first index describes it; its folders are looked for in
// every base, whether or not that base has an index of its own.
std::optional<Theme> load_theme(const std::string& name, const IconSearchPath& path) {
  GKeyFile* file = g_key_file_new();
  // Theme indexes separate their lists with commas.
  g_key_file_set_list_separator(file, ',');
  bool loaded = false;
  // An index that is absent or does not parse passes the turn to the next base.
  for (const auto& base : path.theme_bases) {
    // A pipe or a device in an index's place is no index: it must not hold
    // the pop-up thread.
    auto text = read_regular_file_bytes(base / name / "index.theme", kMaxThemeIndexBytes);
    if (text &&
        g_key_file_load_from_data(file, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
      loaded = true;
      break;
    }
  }
  if (!loaded) {
    g_key_file_free(file);
    return std::nullopt;
  }
  Theme theme;
  if (gchar** parents =
          g_key_file_get_string_list(file, "Icon Theme", "Inherits", nullptr, nullptr)) {
    for (gchar** p = parents; *p; ++p) theme.inherits.emplace_back(*p);
    g_strfreev(parents);
  }
  std::vector<ThemeDir> described;
  if (gchar** dirs =
          g_key_file_get_string_list(file, "Icon Theme", "Directories", nullptr, nullptr)) {
    for (gchar** d = dirs; *d; ++d) {
      // Folders drawn for scaled displays are left out; a missing Scale counts as 1.
      if (integer(file, *d, "Scale", 1) != 1) continue;
      ThemeDir dir;
      dir.folder = *d;
      // Read before the two limits, which fall back to it.
      dir.size = integer(file, *d, "Size", 0);
      dir.min_size = integer(file, *d, "MinSize", dir.size);
      dir.max_size = integer(file, *d, "MaxSize", dir.size);
      dir.threshold = integer(file, *d, "Threshold", 2);
      if (gchar* type = g_key_file_get_string(file, *d, "Type", nullptr)) {
        const std::string t = type;
        g_free(type);
        dir.type = t == "Fixed"      ? ThemeDir::Type::Fixed
                   : t == "Scalable" ? ThemeDir::Type::Scalable
                                     : ThemeDir::Type::Threshold;
      }
      described.push_back(std::move(dir));
    }
    g_strfreev(dirs);
  }
  g_key_file_free(file);
  // Index order comes first and base order second: two folders and three bases give six entries,
  // with the first folder in all three bases ahead of the second. The user's bases thus win within
  // a folder.
  for (const auto& dir : described) {
    for (const auto& base : path.theme_bases) {
      ThemeDir in_base = dir;
      in_base.folder = base / name / dir.folder;
      theme.dirs.push_back(std::move(in_base));
    }
  }
  return theme;
}

std::optional<fs::path> file_in(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  for (const char* ext : kExtensions) {
    // The ending is appended, not replaced, so a dotted name such as "org.example.Viewer" stays
    // whole.
    fs::path file = folder / (name + ext);
    // With an error code, a missing or unreadable folder is just a miss and throws nothing.
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

// The first pass takes any folder meant for the size; only if none has the name does the second
// look for the nearest. With the icon in Fixed folders of 16, 24 and 48 and 32 wanted, the
// distances are 16, 8 and 16, so 24 wins.
std::optional<fs::path> lookup_in_theme(const Theme& theme, const std::string& name, int size) {
  for (const auto& dir : theme.dirs) {
    if (!dir.matches(size)) continue;
    if (auto file = file_in(dir.folder, name)) return file;
  }
  std::optional<fs::path> best;
  int best_distance = INT_MAX;
  for (const auto& dir : theme.dirs) {
    const int distance = dir.distance(size);
    // Skipping ties keeps the earlier folder and saves asking the file system about one that could
    // not win.
    if (distance >= best_distance) continue;
    if (auto file = file_in(dir.folder, name)) {
      best = std::move(file);
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace

IconSearchPath icon_search_path() {
  IconSearchPath path;
  const system::EnvLookup env = system::process_env;
  // The user's own folders come before the system's, so a personal icon takes precedence.
  if (auto home = system::home_dir(env)) path.theme_bases.push_back(*home / ".icons");
  if (auto data = system::user_dir(system::UserDir::Data, env)) {
    path.theme_bases.push_back(*data / "icons");
  }
  for (auto& dir : system::data_dirs(env, "icons")) path.theme_bases.push_back(std::move(dir));
  path.pixmaps.push_back("/usr/share/pixmaps");
  return path;
}

std::optional<fs::path> find_theme_icon(const std::string& name, int size,
                                        const IconSearchPath& path, const std::string& theme) {
  // Only plain names are looked up: a slash would make the name a path below, or out of, the
  // theme's folders.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::deque<std::string> queue{theme};
  // Themes may inherit from each other in a circle or share a parent; each is visited once.
  std::set<std::string> seen;
  bool hicolor_seen = false;
  // Parents are visited breadth-first. When the queue runs dry without hicolor having come up, it
  // is tried last: theme A inheriting B gives A, B, hicolor.
  while (!queue.empty() || !hicolor_seen) {
    std::string current;
    if (!queue.empty()) {
      current = queue.front();
      queue.pop_front();
    } else {
      current = "hicolor";
    }
    if (!seen.insert(current).second) continue;
    // Set before loading, so that a system without a hicolor index still leaves the loop.
    if (current == "hicolor") hicolor_seen = true;
    auto loaded = load_theme(current, path);
    if (!loaded) continue;
    if (auto file = lookup_in_theme(*loaded, name, size)) return file;
    for (const auto& parent : loaded->inherits) queue.push_back(parent);
  }
  // These folders have no index and no sizes, so the first file with the name is taken.
  for (const auto& folder : path.pixmaps) {
    if (auto file = file_in(folder, name)) return file;
  }
  return std::nullopt;
}

}  // namespace velmor::notification
