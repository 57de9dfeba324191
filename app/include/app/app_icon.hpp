// Application icons for the page's meeting-app list, cached for the process.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/mutex.hpp"

namespace velmor::app {

// Finds the icon of an application id.
class AppIconSource {
 public:
  virtual ~AppIconSource() = default;
  virtual std::optional<std::string> find_icon(const std::string& app_id) = 0;
};

// The icon source of this program: it has none, so every lookup finds nothing.
AppIconSource& no_icon_source();

// Answers once looked up, by application id; entries are only ever added.
using AppIconCache = Mutex<std::unordered_map<std::string, std::optional<std::string>>>;

// The process-wide cache.
AppIconCache& APP_ICON_CACHE();

inline constexpr size_t kMaxIconIdsPerCall = 64;
inline constexpr size_t kMaxIconIdBytes = 199;

// The icon (or null) of each id: ids that are empty or longer than 199 bytes
// are skipped, and only the first 64 others are looked up. The cache lock is
// never held across a lookup.
std::map<std::string, std::optional<std::string>> lookup_app_icons_task(
    const std::vector<std::string>& ids, AppIconCache& cache = APP_ICON_CACHE(),
    AppIconSource& source = no_icon_source());

}  // namespace velmor::app
