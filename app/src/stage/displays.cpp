#include "app/stage/displays.hpp"

namespace velmor::app {

bool same_display(const Monitor& a, const Monitor& b) {
  return a.position == b.position && a.size == b.size;
}

std::optional<Monitor> primary_or_fallback(Displays& displays) {
  if (auto primary = displays.primary()) return primary;
  if (auto pointer = displays.pointer_monitor()) return pointer;
  auto monitors = displays.monitors();
  if (!monitors || monitors->empty()) return std::nullopt;
  return monitors->front();
}

std::shared_ptr<Displays> displays(const framework::AppHandle& app) {
  if (!app.try_state<Displays>()) app.manage<Displays>(xrandr_displays(app));
  return app.states().shared_state<Displays>();
}

}  // namespace velmor::app
