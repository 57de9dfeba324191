// The floating recorder window "recorder": the rule by which the floater
// loop shows, hides or closes it or asks the page for it, the loop itself,
// and the two operations the recorder commands share with it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "app/periodic_loop.hpp"
#include "framework/app.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace velmor::app::floater {

inline constexpr std::chrono::milliseconds kFloaterPeriod{700};
inline constexpr std::string_view kPipOpenAction = "pip_open";

enum class FloaterAction {
  None,
  ShowIfHidden,
  HideIfVisible,
  Close,    // close_recorder_window
  AskPage,  // the page action "pip_open"
};

// What one tick knows while a recording runs with the floating recorder on.
struct FloaterView {
  bool pinned = false;
  bool main_focused = false;
  bool recorder_present = false;
  bool main_focused_at_open = false;
  bool closed_by_user = false;
};

// The floater's decision; `meeting_app_active` is asked only when the
// recorder is not pinned and the main window has no focus.
FloaterAction floater_action(const FloaterView& view,
                             const std::function<bool()>& meeting_app_active);

// Whether the main window exists and has the keyboard focus.
bool main_window_is_focused(const framework::AppHandle& app);
// Closes the window "recorder" as the program's own close, when it exists.
void close_recorder_window(const framework::AppHandle& app);

// One floater, tick by tick: it remembers the recording state of the
// previous tick.
class Floater {
 public:
  void tick(const framework::AppHandle& app, Clock& clock);

 private:
  bool was_recording_ = false;
};

// The floater thread: a tick every 700 ms. Stopped and joined when
// destroyed.
class FloaterLoop {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::floater::FloaterLoop";

  static Result<std::shared_ptr<FloaterLoop>> start(const framework::AppHandle& app,
                                                    Clock& clock = system_clock());

  unsigned ticks() const { return ticks_.load(); }

 private:
  FloaterLoop() = default;

  std::atomic<unsigned> ticks_{0};
  // Last: stopped and joined before the counter goes.
  PeriodicLoop loop_;
};

// Setup step: starts the floater thread (kept by the application) and lets
// a recording's end close the recorder window.
void start_floater(const framework::AppHandle& app, Clock& clock = system_clock());

}  // namespace velmor::app::floater
