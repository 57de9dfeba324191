/*
 * Carries the place, size and maximized flag of chosen windows from one run to the next through a
 * JSON file in the application's data folder. setup loads the file into states_, on_window_created
 * applies an entry to a new window, window events refresh the entries, and a close request, a
 * destroyed window and the exit write them back. The setup has to come before the windows are
 * created, or they find no entry. m_ guards states_, and geometry is held in units independent of
 * the window's scale factor.
 */
#include "framework/plugins/window_state.hpp"

#include <cmath>

#include "files.hpp"
#include "framework/log_targets.hpp"
#include "util/bounded_json.hpp"
#include "util/log.hpp"
#include "util/regular_file.hpp"

namespace velmor::framework {

namespace {

// The file holds a few numbers per window; anything much larger is not ours.
constexpr size_t kMaxWindowStateBytes = 1024 * 1024;

// An entry counts whole or not at all: one absent key or wrong type gives nullopt. A width of
// 640.0 is refused too, being no integer, and so is a width or height of 0.
std::optional<WindowGeometry> read_geometry(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto get_int = [&](const char* key) -> std::optional<int64_t> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
  };
  auto x = get_int("x"), y = get_int("y"), w = get_int("width"), h = get_int("height");
  auto m = value.find("maximized");
  if (!x || !y || !w || !h || *w <= 0 || *h <= 0 || m == value.end() || !m->is_boolean()) {
    return std::nullopt;
  }
  WindowGeometry g;
  g.x = static_cast<int>(*x);
  g.y = static_cast<int>(*y);
  g.width = static_cast<unsigned>(*w);
  g.height = static_cast<unsigned>(*h);
  g.maximized = m->get<bool>();
  return g;
}

}  // namespace

std::string serialize_window_states(const WindowStates& states) {
  // Starts as an object so that no windows at all give {} and not null, which parse_window_states
  // would refuse.
  Json out = Json::object();
  for (const auto& [label, g] : states) {
    Json entry = Json::object();
    entry["x"] = g.x;
    entry["y"] = g.y;
    entry["width"] = g.width;
    entry["height"] = g.height;
    entry["maximized"] = g.maximized;
    out[label] = std::move(entry);
  }
  return out.dump(2);
}

WindowStates parse_window_states(std::string_view text) {
  WindowStates out;
  const JsonLimits limits{kMaxWindowStateBytes};
  auto doc = parse_bounded_json<Json>(text, limits);
  if (!doc || !doc->is_object()) {
    // A document that parsed but is, say, an array carries no error to describe, hence the two
    // sources of the text.
    log::warn(
        kLogFramework, "window state not read, windows open at their default places",
        {log::f("error", doc ? std::string("not a JSON object") : doc.error().describe(limits))});
    return out;
  }
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    // A bad entry costs its own window the saved place and leaves the other entries in force.
    if (auto g = read_geometry(it.value())) out[it.key()] = *g;
  }
  return out;
}

WindowStatePlugin::WindowStatePlugin(WindowLabelFilter filter, std::string file_name)
    : filter_(std::move(filter)), file_name_(std::move(file_name)) {}

Status WindowStatePlugin::setup(AppHandle& app) {
  auto folder = app.app_data_dir();
  if (!folder) return {};
  const auto file = *folder / file_name_;
  // A pipe, a device or a huge file in its place must neither hold the start
  // nor fill the memory: it counts as no saved state.
  auto text = read_regular_file_bytes(file, kMaxWindowStateBytes);
  if (!text) {
    // A missing file is the normal first start and is not logged. Any other failure is, yet setup
    // still succeeds, since windows can open without saved state.
    if (!text.error().missing()) {
      log::warn(kLogFramework, "window state not read, windows open at their default places",
                {log::f("path", file.string()),
                 log::f("error", describe(text.error(), kMaxWindowStateBytes))});
    }
    return {};
  }
  std::lock_guard g(m_);
  for (auto& [label, geometry] : parse_window_states(*text)) {
    // Labels the filter no longer accepts are dropped here, and so vanish from the file at the
    // next save.
    if (filter_(label)) states_[label] = geometry;
  }
  return {};
}

WindowStates WindowStatePlugin::states() const {
  std::lock_guard g(m_);
  return states_;
}

void WindowStatePlugin::on_window_created(AppHandle&, const Window& window) {
  if (!filter_(window.label())) return;
  // Copied out so that m_ is free during the window calls below: the moves and resizes they cause
  // lead to remember, which locks it.
  std::optional<WindowGeometry> saved;
  {
    std::lock_guard g(m_);
    auto it = states_.find(window.label());
    if (it != states_.end()) saved = it->second;
  }
  if (!saved) return;
  window.set_size({static_cast<double>(saved->width), static_cast<double>(saved->height)});
  window.set_position({static_cast<double>(saved->x), static_cast<double>(saved->y)});
  // Comes after size and position, so that the window has a normal place to return to.
  if (saved->maximized) window.maximize();
}

void WindowStatePlugin::remember(const Window& window) {
  if (window.is_minimized()) return;
  const bool maximized = window.is_maximized();
  auto position = window.outer_position();
  auto size = window.inner_size();
  const double scale = window.scale_factor().value_or(1.0);
  std::lock_guard g(m_);
  WindowGeometry& entry = states_[window.label()];
  entry.maximized = maximized;
  // A maximized window keeps the place it had before, to return to it.
  if (maximized || !position || !size || size->width == 0 || size->height == 0) return;
  // Divides by the scale factor and rounds to nearest: at scale 1.25 a position of -301 is stored
  // as -241.
  entry.x = static_cast<int>(std::lround(position->x / scale));
  entry.y = static_cast<int>(std::lround(position->y / scale));
  entry.width = static_cast<unsigned>(std::lround(size->width / scale));
  entry.height = static_cast<unsigned>(std::lround(size->height / scale));
}

void WindowStatePlugin::on_window_event(AppHandle& app, const Window& window,
                                        const WindowEvent& event) {
  if (!filter_(window.label())) return;
  switch (event.kind) {
    case WindowEventKind::Moved:
    case WindowEventKind::Resized:
      remember(window);
      break;
    case WindowEventKind::CloseRequested:
      remember(window);
      save(app);
      break;
    // No remember here: the window is gone, so the last values noted for it are written.
    case WindowEventKind::Destroyed:
      save(app);
      break;
    default:
      break;
  }
}

void WindowStatePlugin::on_exit(AppHandle& app) {
  save(app);
}

void WindowStatePlugin::save(AppHandle& app) {
  auto folder = app.app_data_dir();
  if (!folder) return;
  std::string text;
  {
    std::lock_guard g(m_);
    // An entry that never got a size has nothing worth restoring.
    WindowStates whole;
    for (const auto& [label, geometry] : states_) {
      if (geometry.width > 0 && geometry.height > 0) whole[label] = geometry;
    }
    // The text is made under the lock and written after it, so a slow disk does not block the
    // event handlers.
    text = serialize_window_states(whole);
  }
  if (auto s = detail::write_file_in_one_step(*folder / file_name_, text, 0600); !s) {
    log::warn(kLogFramework, "window state not saved", {log::f("error", s.error().text)});
  }
}

}  // namespace velmor::framework
