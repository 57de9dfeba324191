/*
 * Turns the monitors into a list of screens with text keys and keeps the stage windows matched to
 * those keys. The stage records store a key, not a monitor, so a window can be placed again after
 * the displays change. A watcher thread has the main thread read the keys once per cycle; when
 * they differ from the last ones, refresh_screens places or hides the recorded windows and sends
 * the new list to the main window. The record locks here are dropped before windows are moved or
 * events sent.
 */
#include "app/stage/screens.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "app/windows/app_windows.hpp"
#include "framework/event_loop.hpp"
#include "framework/json.hpp"
#include "util/channel.hpp"
#include "util/panic.hpp"

namespace velmor::app {

namespace {

constexpr std::string_view kMain = "main";

std::string display_name(const Monitor& m) {
  return m.name && !m.name->empty() ? *m.name : std::string();
}

// Divides physical pixels by the scale: x = 3840 at scale 2 becomes 1920. The scale factor must
// not be zero.
framework::LogicalPosition logical_position(const Monitor& m) {
  return {m.position.x / m.scale_factor, m.position.y / m.scale_factor};
}

framework::LogicalSize logical_size(const Monitor& m) {
  return {m.size.width / m.scale_factor, m.size.height / m.scale_factor};
}

// A failed query reads as an empty list, so for refresh_screens it is the same as having no
// display.
std::vector<Monitor> monitors_or_none(Displays& displays) {
  auto list = displays.monitors();
  return list ? std::move(*list) : std::vector<Monitor>{};
}

bool ascii_letter_or_digit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The length of the UTF-8 sequence that begins with `lead` (1 for a byte
// that begins none).
size_t sequence_length(unsigned char lead) {
  // Bytes from 0xF8 up fail this test and get 1 on the next line; stray continuation bytes (0x80
  // to 0xBF) fall through to the last return.
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

// Keys are name@WIDTHxHEIGHT in pixels before scaling, so a new scale factor alone leaves them as
// they are. Two unnamed 1920x1080 displays become "screen@1920x1080" for the left one and
// "screen@1920x1080#2" for the right one.
std::vector<ScreenEntry> build_screen_list(const std::vector<Monitor>& monitors) {
  std::vector<Monitor> ordered = monitors;
  // Sorting by position first ties the "#2" suffixes to the layout, not to the order in which the
  // monitors were reported. Displays at the same position keep their reported order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Monitor& a, const Monitor& b) {
    if (a.position.x != b.position.x) return a.position.x < b.position.x;
    return a.position.y < b.position.y;
  });
  std::map<std::string, unsigned> seen;
  std::vector<ScreenEntry> out;
  out.reserve(ordered.size());
  for (const Monitor& m : ordered) {
    const std::string name = display_name(m);
    const std::string base = (name.empty() ? std::string("screen") : name) + "@" +
                             std::to_string(m.size.width) + "x" + std::to_string(m.size.height);
    const unsigned n = ++seen[base];
    out.push_back({n == 1 ? base : base + "#" + std::to_string(n), name, m});
  }
  return out;
}

// Returns a copy, so the result stays usable after the list is gone. The key must match byte for
// byte.
std::optional<ScreenEntry> find_screen(const std::vector<ScreenEntry>& list, std::string_view key) {
  for (const auto& entry : list) {
    if (entry.key == key) return entry;
  }
  return std::nullopt;
}

std::string serialize_screens(const std::vector<Screen>& screens) {
  framework::Json out = framework::Json::array();
  for (const Screen& s : screens) {
    out.push_back({{"key", s.key},
                   {"name", s.name},
                   {"width", s.width},
                   {"height", s.height},
                   {"primary", s.primary},
                   {"console", s.console},
                   {"showing", s.showing}});
  }
  return framework::to_json_text(out);
}

// "Console" is the display the main window is on. "Showing" comes from the stage records, so a
// stage that has been set aside still counts as showing.
std::vector<Screen> current_screens(const framework::AppHandle& app) {
  auto source = displays(app);
  const std::vector<Monitor> monitors = monitors_or_none(*source);
  const std::optional<Monitor> primary = source->primary();
  const std::optional<Monitor> console = app_windows(app)->current_monitor(std::string(kMain));
  std::vector<std::string> shown;
  if (auto* stages = app.try_state<Stages>()) {
    auto windows = stages->stage_windows.lock();
    for (const auto& [label, record] : *windows) shown.push_back(record.key);
  }
  std::vector<Screen> out;
  for (const ScreenEntry& entry : build_screen_list(monitors)) {
    Screen s;
    s.key = entry.key;
    s.name = entry.name;
    s.width = entry.monitor.size.width;
    s.height = entry.monitor.size.height;
    s.primary = primary && same_display(*primary, entry.monitor);
    s.console = console && same_display(*console, entry.monitor);
    s.showing = std::find(shown.begin(), shown.end(), entry.key) != shown.end();
    out.push_back(std::move(s));
  }
  return out;
}

// Goes through the same serializer as the app_stage_screens reply, so the event and the reply have
// the same shape.
void emit_stage_screens(const framework::AppHandle& app) {
  const std::string text = serialize_screens(current_screens(app));
  app.emit_to(std::string(kMain), std::string(kStageScreensEvent), framework::Json::parse(text));
}

// "DP-1@1920x1080" becomes "stage-DP-1-1920x1080". Different keys can share a label ("HDMI 1@..."
// and "HDMI-1@..."), which is why stage_label_for_key can add a number.
std::string stage_window_label(std::string_view key) {
  std::string out = "stage-";
  for (size_t i = 0; i < key.size();) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      out.push_back(ascii_letter_or_digit(c) ? static_cast<char>(c) : '-');
      ++i;
      continue;
    }
    // A whole code point becomes one hyphen, whatever its length in bytes.
    size_t len = sequence_length(c);
    size_t j = i + 1;
    // Stops at the first byte that is not a continuation byte, so a cut-off sequence does not
    // swallow what follows: 0xE2 then "a" gives "-a".
    while (j < key.size() && j < i + len && (static_cast<unsigned char>(key[j]) & 0xC0) == 0x80) {
      ++j;
    }
    out.push_back('-');
    i = j;
  }
  return out;
}

// Numbering starts at 2 because the plain label is the first choice. The lock is taken only after
// existing_stage_label has released it, as both use the same mutex.
std::string stage_label_for_key(Stages& stages, std::string_view key) {
  if (auto label = existing_stage_label(stages, key)) return *label;
  const std::string plain = stage_window_label(key);
  auto windows = stages.stage_windows.lock();
  for (unsigned n = 2;; ++n) {
    std::string candidate = plain + "-" + std::to_string(n);
    if (!windows->count(candidate)) return candidate;
  }
}

// A label returned here does not prove that a window exists: with no record for the key, the free
// plain label is returned. Empty means that another key holds the plain label.
std::optional<std::string> existing_stage_label(Stages& stages, std::string_view key) {
  const std::string plain = stage_window_label(key);
  auto windows = stages.stage_windows.lock();
  for (const auto& [label, record] : *windows) {
    if (record.key == key) return label;
  }
  if (!windows->count(plain)) return plain;
  return std::nullopt;
}

// Undoes the always-on-top state of a stage set aside as well. The fullscreen call names no
// monitor, so the window leaves fullscreen and is moved onto the target first.
void place_on_screen(const framework::AppHandle& app, const std::string& label,
                     const Monitor& monitor) {
  auto windows = app_windows(app);
  windows->set_fullscreen(label, false);
  windows->set_always_on_top(label, false);
  windows->set_position(label, logical_position(monitor));
  windows->set_size(label, logical_size(monitor));
  windows->show(label);
  windows->set_fullscreen(label, true);
}

// Keeps the left-to-right order. The watcher compares whole lists, so swapping two displays with
// different keys counts as a change.
std::vector<std::string> list_screen_keys(const framework::AppHandle& app) {
  std::vector<std::string> keys;
  for (auto& entry : build_screen_list(monitors_or_none(*displays(app)))) {
    keys.push_back(std::move(entry.key));
  }
  return keys;
}

// Copies the records and works without the lock, since emit_stage_screens takes the same lock
// again at the end.
void refresh_screens(const framework::AppHandle& app) {
  const auto list = build_screen_list(monitors_or_none(*displays(app)));
  std::vector<std::pair<std::string, std::string>> recorded;
  std::set<std::string> aside;
  if (auto* stages = app.try_state<Stages>()) {
    {
      auto windows = stages->stage_windows.lock();
      for (const auto& [label, record] : *windows) recorded.emplace_back(label, record.key);
    }
    aside = *stages->aside_labels.lock();
  }
  auto windows = app_windows(app);
  for (const auto& [label, key] : recorded) {
    // A record can name a window that no longer exists; it is skipped and the record stays.
    if (!windows->exists(label)) continue;
    if (auto entry = find_screen(list, key)) {
      // A stage set aside keeps its strip; placing it would make it fullscreen again.
      if (!aside.count(label)) place_on_screen(app, label, entry->monitor);
    } else {
      // The display is gone: the window is hidden, not destroyed, and its record stays, so a later
      // refresh shows it again once the key is back.
      windows->set_fullscreen(label, false);
      windows->hide(label);
    }
  }
  emit_stage_screens(app);
}

// The callback holds a raw pointer, since an owning one could keep the watcher alive through its
// own loop_. The callback must therefore not outlive the watcher, nor the clock it refers to.
Result<std::shared_ptr<ScreenWatcher>> ScreenWatcher::start(const framework::AppHandle& app,
                                                            Clock& clock) {
  std::shared_ptr<ScreenWatcher> watcher(new ScreenWatcher());
  ScreenWatcher* self = watcher.get();
  auto loop =
      PeriodicLoop::start(app, clock, kScreenWatchPeriod, {},
                          [self, &clock](const framework::AppHandle& app, std::stop_token stop) {
                            self->cycle(app, clock, stop);
                          });
  if (!loop) return fail(loop.error().text);
  watcher->loop_ = std::move(*loop);
  return watcher;
}

// Waits for the main thread's answer for at most one period, counted from the moment of posting.
// On a timeout or stop last_ is left alone, so a change missed now still shows as a difference in
// a later cycle.
void ScreenWatcher::cycle(const framework::AppHandle& app, Clock& clock, std::stop_token stop) {
  auto [reply_to, replies] = make_channel<std::vector<std::string>>(1);
  const Instant posted = clock.now();
  // The shared_ptr lets the closure be copied without copying the sender. The send result is
  // ignored because the cycle may have stopped waiting by then.
  app.run_on_main_thread(
      [app, reply_to = std::make_shared<Sender<std::vector<std::string>>>(std::move(reply_to))] {
        (void)reply_to->try_send(list_screen_keys(app));
      });
  std::optional<std::vector<std::string>> keys;
  if (replies.recv_until(keys, posted + kScreenWatchPeriod, stop, clock) == RecvStatus::Ok &&
      *keys != last_) {
    last_ = std::move(*keys);
    app.run_on_main_thread([app] { refresh_screens(app); });
    ++refreshes_;
  }
  ++cycles_;
}

void start_screen_watcher(const framework::AppHandle& app, Clock& clock) {
  auto watcher = ScreenWatcher::start(app, clock);
  if (!watcher) panic("failed to spawn thread: " + watcher.error().text);
  app.manage<ScreenWatcher>(std::move(*watcher));
}

}  // namespace velmor::app
