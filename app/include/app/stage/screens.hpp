// The displays as the page sees them ("stage-screens"), the labels of the
// stage windows placed on them, and the screen watcher that keeps the stage
// windows on their displays when displays come and go.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/periodic_loop.hpp"
#include "app/stage/displays.hpp"
#include "app/stages.hpp"
#include "framework/app.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace velmor::app {

inline constexpr std::string_view kStageScreensEvent = "stage-screens";
inline constexpr std::chrono::seconds kScreenWatchPeriod{2};

// One display as the page sees it.
struct Screen {
  std::string key;
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  bool primary = false;
  bool console = false;  // the main window is on it
  bool showing = false;  // a stage window is recorded for its key
  bool operator==(const Screen&) const = default;
};

// A display of the list with its key and name.
struct ScreenEntry {
  std::string key;
  std::string name;
  Monitor monitor;
};

// The monitors ordered by x, then y (stable), each keyed by its name (or
// "screen"), "@", width "x" height; the n-th repeat of a key (n from 2)
// gets "#n".
std::vector<ScreenEntry> build_screen_list(const std::vector<Monitor>& monitors);
// The entry of exactly this key.
std::optional<ScreenEntry> find_screen(const std::vector<ScreenEntry>& list, std::string_view key);

// The compact JSON array of the screens, keys in their fixed order.
std::string serialize_screens(const std::vector<Screen>& screens);

// The displays now, with primary, console and showing filled in.
std::vector<Screen> current_screens(const framework::AppHandle& app);
// Sends "stage-screens" with the current screens to the main window.
void emit_stage_screens(const framework::AppHandle& app);

// "stage-" and the key with each code point other than an ASCII letter or
// digit replaced by one "-".
std::string stage_window_label(std::string_view key);
inline constexpr std::string_view kNoSuchScreen = "no such screen";

// The label of the stage window of `key`: the one recorded for it, else its
// plain label when no other key's window has that one, else the plain label
// with the first free suffix "-2", "-3", …, so two displays whose keys differ
// only in punctuation never share a window.
std::string stage_label_for_key(Stages& stages, std::string_view key);
// The label of the window recorded for `key`, or the plain label when no
// window of another key is recorded under it; nothing otherwise.
std::optional<std::string> existing_stage_label(Stages& stages, std::string_view key);

// Full screen on the monitor: leaves full screen, stops keeping the window
// above, moves and sizes it to the monitor (logical units), shows it and
// enters full screen again.
void place_on_screen(const framework::AppHandle& app, const std::string& label,
                     const Monitor& monitor);

// The keys of the screen list now (main thread).
std::vector<std::string> list_screen_keys(const framework::AppHandle& app);
// Puts every recorded stage window back on its display, or hides it when its
// display is gone (an aside window stays where it is), then emits
// "stage-screens" (main thread).
void refresh_screens(const framework::AppHandle& app);

// The screen watcher: every 2 s it asks the main thread for the screen keys
// (waiting at most 2 s) and, when they changed, posts a refresh. Stopped and
// joined when destroyed.
class ScreenWatcher {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::stage::ScreenWatcher";

  static Result<std::shared_ptr<ScreenWatcher>> start(const framework::AppHandle& app,
                                                      Clock& clock = system_clock());

  // How many cycles have ended, and how many posted a refresh (for tests).
  unsigned cycles() const { return cycles_.load(); }
  unsigned refreshes() const { return refreshes_.load(); }

 private:
  ScreenWatcher() = default;
  void cycle(const framework::AppHandle& app, Clock& clock, std::stop_token stop);

  std::vector<std::string> last_;  // the screens' keys last seen (the loop's thread only)
  std::atomic<unsigned> cycles_{0};
  std::atomic<unsigned> refreshes_{0};
  // Last: stopped and joined before what the loop uses goes.
  PeriodicLoop loop_;
};

// Setup step: starts the screen watcher, kept by the application.
void start_screen_watcher(const framework::AppHandle& app, Clock& clock = system_clock());

}  // namespace velmor::app
