// Application icons for the page's meeting-app list, cached for the process.
#pragma once

#include <list>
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

inline constexpr size_t kAppIconCacheCapacity = 256;

// Answers once looked up, by application id. The page may ask for any ids,
// so the cache keeps only the `capacity` ids used most recently: storing
// one more drops the one used longest ago. A stored answer never changes.
class AppIconCache {
 public:
  using Icon = std::optional<std::string>;

  explicit AppIconCache(size_t capacity = kAppIconCacheCapacity);
  AppIconCache(const AppIconCache&) = delete;
  AppIconCache& operator=(const AppIconCache&) = delete;

  // The cached answer for the id, which is now the most recently used;
  // nothing when the id is not cached.
  std::optional<Icon> find(const std::string& id);
  // Caches the answer for the id unless one is cached already (the first
  // answer stays); gives the cached answer.
  Icon store(const std::string& id, Icon icon);
  size_t size();

 private:
  struct Entries {
    std::list<std::pair<std::string, Icon>> by_use;  // most recently used first
    std::unordered_map<std::string, std::list<std::pair<std::string, Icon>>::iterator> by_id;
  };
  Mutex<Entries>::Guard locked();

  size_t capacity_;
  Mutex<Entries> entries_;
};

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
