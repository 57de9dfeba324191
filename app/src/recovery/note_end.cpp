#include "app/recovery/note_end.hpp"

#include <cstdlib>

#include "app/recording.hpp"
#include "app/state.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"
#include "velmor-audio/wind_downs.hpp"

namespace velmor::app {

namespace {

constexpr std::string_view kLogTargetActions = "velmor_desktop::actions";

// Counts one native stop from its start until its backups are finalised.
class InFlight {
 public:
  explicit InFlight(const framework::AppHandle& app) : stops_(app.try_state<NativeStops>()) {
    if (stops_) ++stops_->in_flight;
  }
  ~InFlight() {
    if (stops_) --stops_->in_flight;
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  NativeStops* stops_;
};

}  // namespace

bool native_stop_in_flight(const framework::AppHandle& app) {
  auto* stops = app.try_state<NativeStops>();
  return stops && stops->in_flight.load() > 0;
}

void note_end_watchdog(framework::AppHandle app, audio_plugin::RecordingId target, Clock& clock,
                       std::stop_token stop) {
  if (!clock.sleep_for(kNoteEndGrace, stop)) return;
  AppState& state = app.state<AppState>();
  InFlight counted(app);
  auto taken = take_recording(state, target);
  if (!taken) panic(taken.error().text);
  // The page ended the note (or another recording runs now, which is not
  // this watchdog's to stop).
  if (!*taken) return;
  log::warn(kLogTargetActions, "the page did not end the note; stopping native capture");
  (void)finish_recording(app, std::move(*taken), clock.now());
}

void start_note_end_watchdog(const framework::AppHandle& app, Clock& clock) {
  const audio_plugin::RecordingId target = current_recording(app.state<AppState>());
  auto started = Thread::spawn({}, [app, target, &clock](std::stop_token stop) {
    note_end_watchdog(app, target, clock, stop);
  });
  if (!started) panic("failed to spawn thread: " + started.error().text);
  app.own_thread(std::move(*started));
}

void quit_when_idle(framework::AppHandle app, Clock& clock, std::stop_token stop) {
  AppState& state = app.state<AppState>();
  for (int check = 0; check < kQuitPolls; ++check) {
    if (!is_recording(state)) break;
    if (!clock.sleep_for(kQuitPoll, stop)) return;
  }
  if (!clock.sleep_for(kQuitPause, stop)) return;
  // A watchdog that took the recording out may still be waiting for the
  // capture loop to finalise the backups; ending the process now would leave
  // them unfinished. A stopped recording's devices may still be closing
  // (within their limit).
  while (native_stop_in_flight(app) || audio_plugin::recording_wind_downs().closing()) {
    if (!clock.sleep_for(kQuitPoll, stop)) return;
  }
  exit_app(app);
}

void exit_app(const framework::AppHandle& app) {
  if (app.exit(0)) return;
  app.clean_up_before_exit();
  wait_for_late_threads();
  std::_Exit(0);
}

void end_recording_at_exit(const framework::AppHandle& app) {
  auto* state = app.try_state<AppState>();
  if (!state) return;
  auto taken = take_recording(*state);
  // A poisoned slot is left as it is: nothing can tell what it holds.
  if (!taken || !*taken) return;
  (void)audio_plugin::end_recording(std::move(*taken));
}

void wait_for_late_threads() {
  audio_plugin::recording_wind_downs().finish();
  const std::vector<std::string> running = late_threads().join_all(kQuitPause);
  if (running.empty()) return;
  log::warn(kLogTargetActions, "threads still running at exit", {log::f("threads", running)});
}

}  // namespace velmor::app
