/*
 * Answers batches of application icon lookups through a bounded cache that drops the least
 * recently used entry. The lookup task asks the cache first and goes to the source on a miss, with
 * the cache unlocked meanwhile. A list ordered by use and a map from id to list position change
 * together under one mutex.
 */
#include "app/app_icon.hpp"

#include <algorithm>

#include "util/panic.hpp"

namespace velmor::app {

namespace {

class NoIconSource final : public AppIconSource {
 public:
  std::optional<std::string> find_icon(const std::string&) override { return std::nullopt; }
};

}  // namespace

// Allocated once and never destroyed, so the reference stays valid even while statics are torn
// down at exit.
AppIconSource& no_icon_source() {
  static NoIconSource* source = new NoIconSource();
  return *source;
}

// At least one entry: with zero, the first store would call back() on an empty list.
AppIconCache::AppIconCache(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

Mutex<AppIconCache::Entries>::Guard AppIconCache::locked() {
  auto guard = entries_.lock();
  if (guard.poisoned()) {
    guard.unlock();
    panic("the application icon cache lock is poisoned");
  }
  return guard;
}

std::optional<AppIconCache::Icon> AppIconCache::find(const std::string& id) {
  auto entries = locked();
  const auto it = entries->by_id.find(id);
  if (it == entries->by_id.end()) return std::nullopt;
  // splice relinks the node without copying it, so the position held in by_id stays valid.
  entries->by_use.splice(entries->by_use.begin(), entries->by_use, it->second);
  return it->second->second;
}

AppIconCache::Icon AppIconCache::store(const std::string& id, Icon icon) {
  auto entries = locked();
  // Two lookups of the same id may race; the first answer stays.
  if (const auto it = entries->by_id.find(id); it != entries->by_id.end()) {
    entries->by_use.splice(entries->by_use.begin(), entries->by_use, it->second);
    return it->second->second;
  }
  if (entries->by_id.size() >= capacity_) {
    // The map entry goes first, because its key is read from the list node that the next line
    // destroys.
    entries->by_id.erase(entries->by_use.back().first);
    entries->by_use.pop_back();
  }
  entries->by_use.emplace_front(id, std::move(icon));
  entries->by_id.emplace(id, entries->by_use.begin());
  return entries->by_use.front().second;
}

size_t AppIconCache::size() {
  return locked()->by_id.size();
}

AppIconCache& APP_ICON_CACHE() {
  static AppIconCache* cache = new AppIconCache();
  return *cache;
}

std::map<std::string, std::optional<std::string>> lookup_app_icons_task(
    const std::vector<std::string>& ids, AppIconCache& cache, AppIconSource& source) {
  std::map<std::string, std::optional<std::string>> answers;
  size_t taken = 0;
  for (const auto& id : ids) {
    if (id.empty() || id.size() > kMaxIconIdBytes) continue;
    // Skipped ids do not count towards the limit, but a repeated id counts each time although it
    // yields one answer.
    if (taken == kMaxIconIdsPerCall) break;
    ++taken;
    auto cached = cache.find(id);
    if (!cached) cached = cache.store(id, source.find_icon(id));
    answers[id] = std::move(*cached);
  }
  return answers;
}

}  // namespace velmor::app
