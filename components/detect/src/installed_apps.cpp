#include "detect/installed_apps.hpp"

#include <algorithm>
#include <map>

#include "util/utf8.hpp"

namespace velmor::detect {

std::vector<InstalledApp> list_installed_apps(InstalledAppSource& source) {
  // Keyed by the lower-cased display name: the first entry of a name wins.
  std::map<std::string, InstalledApp> by_name;
  for (auto& entry : source.entries()) {
    if (!entry.name || entry.id.empty() || entry.system_component) continue;
    std::string name = unicode_trim(*entry.name);
    if (name.empty()) continue;
    std::string key = unicode_lower(name);
    by_name.try_emplace(std::move(key), InstalledApp{entry.id, std::move(name)});
  }
  std::vector<InstalledApp> apps;
  apps.reserve(by_name.size());
  for (auto& [key, app] : by_name) apps.push_back(std::move(app));
  std::sort(apps.begin(), apps.end(),
            [](const InstalledApp& a, const InstalledApp& b) { return a.name < b.name; });
  return apps;
}

std::vector<InstalledApp> list_installed_apps() {
  auto source = desktop_entry_source(system::process_env, system::account_home_dir());
  return list_installed_apps(*source);
}

}  // namespace velmor::detect
