#include "app/app_icon.hpp"

#include "util/panic.hpp"

namespace velmor::app {

namespace {

class NoIconSource final : public AppIconSource {
 public:
  std::optional<std::string> find_icon(const std::string&) override { return std::nullopt; }
};

template <class Guard>
Guard checked(Guard guard) {
  if (guard.poisoned()) {
    guard.unlock();
    panic("the application icon cache lock is poisoned");
  }
  return guard;
}

}  // namespace

AppIconSource& no_icon_source() {
  static NoIconSource* source = new NoIconSource();
  return *source;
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
    if (taken == kMaxIconIdsPerCall) break;
    ++taken;
    std::optional<std::optional<std::string>> cached;
    {
      auto map = checked(cache.lock());
      if (auto it = map->find(id); it != map->end()) cached = it->second;
    }
    if (!cached) {
      auto icon = source.find_icon(id);
      auto map = checked(cache.lock());
      // Two lookups of the same id may race; the first answer stays.
      cached = map->emplace(id, std::move(icon)).first->second;
    }
    answers[id] = std::move(*cached);
  }
  return answers;
}

}  // namespace velmor::app
