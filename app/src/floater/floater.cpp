/*
 * Decides on each tick of a periodic loop whether the recorder window is shown, hidden, closed or
 * asked for. The tick gathers the window state and the shared recorder flags into a view,
 * floater_action picks one action from it without touching a window, and the tick carries that
 * out. The recorder commands write the same flags, so a pin set there takes effect on a later
 * tick.
 */
#include "app/floater/floater.hpp"

#include "app/actions/page_actions.hpp"
#include "app/detect/detect_state.hpp"
#include "app/floater/recorder_flags.hpp"
#include "app/recording.hpp"
#include "app/state.hpp"
#include "app/windows/app_windows.hpp"
#include "util/panic.hpp"

namespace velmor::app::floater {

namespace {

constexpr std::string_view kMain = "main";

bool floating_recorder_on(AppState& state) {
  auto settings = state.settings.lock();
  // A poisoned lock reads as switched off, so the tick leaves the windows alone.
  return !settings.poisoned() && settings->floating_recorder;
}

}  // namespace

// The order of the tests is the priority: a pin beats the main window's focus, and both beat the
// meeting app. The meeting check is a function so that it runs only when neither of the first two
// has decided.
FloaterAction floater_action(const FloaterView& v,
                             const std::function<bool()>& meeting_app_active) {
  if (v.pinned) return v.recorder_present ? FloaterAction::ShowIfHidden : FloaterAction::None;
  if (v.main_focused) {
    if (!v.recorder_present || v.main_focused_at_open) return FloaterAction::None;
    return FloaterAction::Close;
  }
  if (meeting_app_active()) {
    if (!v.recorder_present) return v.closed_by_user ? FloaterAction::None : FloaterAction::AskPage;
    return v.closed_by_user ? FloaterAction::HideIfVisible : FloaterAction::ShowIfHidden;
  }
  return v.recorder_present ? FloaterAction::HideIfVisible : FloaterAction::None;
}

bool main_window_is_focused(const framework::AppHandle& app) {
  return app_windows(app)->is_focused(std::string(kMain)).value_or(false);
}

void close_recorder_window(const framework::AppHandle& app) {
  auto windows = app_windows(app);
  const std::string label(kRecorderWindowLabel);
  if (!windows->exists(label)) return;
  // Set before the close, so that code reacting to it can already read the flag, and only when
  // there is a window to close.
  RECORDER_CLOSING_BY_APP = true;
  windows->close(label);
}

void Floater::tick(const framework::AppHandle& app, Clock& clock) {
  AppState& state = app.state<AppState>();
  const bool recording = is_recording(state);
  // Both the start and the end of a recording clear the user's choices. This stands before the
  // early return, or the flags of one recording would carry over into the next.
  if (recording != was_recording_) {
    RECORDER_CLOSED_BY_USER = false;
    RECORDER_PINNED = false;
    was_recording_ = recording;
  }
  if (!recording || !floating_recorder_on(state)) return;

  FloaterView view;
  view.main_focused = main_window_is_focused(app);
  // A recorder opened while the main window had focus survives that focus. Once the main window is
  // seen without it, the exemption ends, and focusing it again closes an unpinned recorder.
  if (!view.main_focused) MAIN_FOCUSED_AT_RECORDER_OPEN = false;
  auto windows = app_windows(app);
  const std::string label(kRecorderWindowLabel);
  view.recorder_present = windows->exists(label);
  view.pinned = RECORDER_PINNED.load();
  view.main_focused_at_open = MAIN_FOCUSED_AT_RECORDER_OPEN.load();
  view.closed_by_user = RECORDER_CLOSED_BY_USER.load();

  switch (floater_action(view, [&] { return meeting_app_active(app); })) {
    case FloaterAction::None:
      break;
    case FloaterAction::ShowIfHidden:
      if (windows->is_visible(label) == false) windows->show(label);
      break;
    case FloaterAction::HideIfVisible:
      if (windows->is_visible(label) == true) windows->hide(label);
      break;
    case FloaterAction::Close:
      close_recorder_window(app);
      break;
    case FloaterAction::AskPage:
      send_page_action(app, kPipOpenAction, clock);
      break;
  }
}

Result<std::shared_ptr<FloaterLoop>> FloaterLoop::start(const framework::AppHandle& app,
                                                        Clock& clock) {
  std::shared_ptr<FloaterLoop> loop(new FloaterLoop());
  // The callback gets a raw pointer because the loop object owns the periodic loop: a shared
  // pointer inside the callback would keep both alive for good.
  FloaterLoop* self = loop.get();
  auto periodic = PeriodicLoop::start(app, clock, kFloaterPeriod, {},
                                      [self, &clock, floater = std::make_shared<Floater>()](
                                          const framework::AppHandle& app, std::stop_token) {
                                        floater->tick(app, clock);
                                        ++self->ticks_;
                                      });
  if (!periodic) return fail(periodic.error().text);
  loop->loop_ = std::move(*periodic);
  return loop;
}

void start_floater(const framework::AppHandle& app, Clock& clock) {
  if (auto* neighbours = app.try_state<RecordingNeighbours>()) {
    neighbours->install([](RecordingNeighbours::Parts& parts) {
      parts.close_recorder_window = [](framework::AppHandle a) { close_recorder_window(a); };
    });
  }
  auto loop = FloaterLoop::start(app, clock);
  if (!loop) panic("failed to spawn thread: " + loop.error().text);
  app.manage<FloaterLoop>(std::move(*loop));
}

}  // namespace velmor::app::floater
