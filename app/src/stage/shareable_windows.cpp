/*
 * Finds the windows that can be offered for sharing: each id from the window source is run through
 * a chain of tests, and those that pass are sorted by app and width. Only a failure to list the
 * ids is an error; a window that fails a test is just left out.
 */
#include "app/stage/shareable_windows.hpp"

#include <algorithm>

namespace velmor::app {

namespace {

bool never_listed(std::string_view app) {
  return std::find(kNeverListedApps.begin(), kNeverListedApps.end(), app) != kNeverListedApps.end();
}

// The record of `id` when it passes every test, the cheap ones first.
std::optional<ShareableWindow> shareable(TopLevelWindows& windows, uint32_t id, uint32_t own_pid) {
  if (windows.is_minimised(id)) return std::nullopt;
  if (windows.process_id(id) == own_pid) return std::nullopt;
  auto size = windows.frame_size(id);
  if (!size || size->width < kMinShareableWidth || size->height < kMinShareableHeight) {
    return std::nullopt;
  }
  std::string app = windows.app_name(id);
  // The name match is exact, case included, and a window without an app name is dropped too.
  if (app.empty() || never_listed(app)) return std::nullopt;
  return ShareableWindow{id, std::move(app), windows.title(id), size->width, size->height};
}

}  // namespace

Result<std::vector<ShareableWindow>> list_shareable_windows(TopLevelWindows& windows,
                                                            uint32_t own_pid) {
  auto ids = windows.list();
  if (!ids) return fail(ids.error().text);
  std::vector<ShareableWindow> out;
  for (uint32_t id : *ids) {
    if (auto w = shareable(windows, id, own_pid)) out.push_back(std::move(*w));
  }
  // Byte order of the names (no locale, no case folding), then widest first.
  std::stable_sort(out.begin(), out.end(), [](const ShareableWindow& a, const ShareableWindow& b) {
    // Capitals sort before small letters, so "Web" precedes "apps". Windows of one app 800 and
    // 1920 wide come out as 1920, 800.
    if (a.app != b.app) return a.app < b.app;
    return a.width > b.width;
  });
  return out;
}

std::shared_ptr<TopLevelWindows> top_level_windows(const framework::AppHandle& app) {
  // A source registered in the app's state takes precedence over the X11 one.
  if (app.try_state<TopLevelWindows>()) return app.states().shared_state<TopLevelWindows>();
  return x11_top_level_windows();
}

}  // namespace velmor::app
