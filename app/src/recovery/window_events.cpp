#include "app/recovery/window_events.hpp"

#include "app/actions/page_actions.hpp"
#include "app/actions/platform_navigation.hpp"
#include "app/floater/recorder_flags.hpp"
#include "app/health.hpp"
#include "app/links/sign_in_links.hpp"
#include "app/setup/main_window.hpp"
#include "app/state.hpp"
#include "app/windows/app_windows.hpp"
#include "framework/page_api.hpp"
#include "framework/url.hpp"
#include "util/lock_or_panic.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace velmor::app {

namespace {

constexpr std::string_view kLogTargetRecovery = "velmor_desktop::recovery";
const std::string kMain(kMainWindowLabel);
const std::string kRecorder(kRecorderWindowLabel);

template <class T>
typename Mutex<T>::Guard lock_health(Mutex<T>& part) {
  return lock_or_panic(part, "Health");
}

int64_t whole_seconds(Duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

void health_ping(const framework::AppHandle& app, Clock& clock) {
  Health& health = app.state<Health>();
  {
    auto last = lock_health(health.last_ping_at);
    const Instant now = clock.now();
    if (*last && whole_seconds(now - **last) < kHealthPingQuiet.count()) return;
    *last = now;
  }
  auto windows = app_windows(app);
  if (!windows->exists(kMain)) return;
  // The launch screen has no page that could stop answering.
  if (auto url = windows->url(kMain); url && framework::is_local_url(*url)) return;
  const uint64_t id = ++health.last_ping_id;
  windows->eval(kMain, health_ping_script(id));
  auto started = Thread::spawn(
      {}, [app, id, &clock](std::stop_token stop) { page_answer_watchdog(app, id, clock, stop); });
  if (!started) panic("failed to spawn thread: " + started.error().text);
  app.own_thread(std::move(*started));
}

void recorder_destroyed(const framework::AppHandle& app, Clock& clock) {
  if (!RECORDER_CLOSING_BY_APP.exchange(false)) RECORDER_CLOSED_BY_USER = true;
  RECORDER_PINNED = false;
  send_page_action(app, "recorder_closed", clock);
}

// Whether the page answered ping `id` or a later one.
bool answered(const Health& health, uint64_t id) {
  return health.answered_id.load() >= id;
}

}  // namespace

void on_window_event(const framework::AppHandle& app, const framework::Window& window,
                     const framework::WindowEvent& event, Clock& clock) {
  using Kind = framework::WindowEventKind;
  const std::string& label = window.label();
  if (label == kMain && event.kind == Kind::CloseRequested) {
    // The program lives on behind the tray; "Open" brings the window back.
    event.prevent_close();
    app_windows(app)->hide(kMain);
  } else if (label == kRecorder && event.kind == Kind::Destroyed) {
    recorder_destroyed(app, clock);
  } else if (label == kMain && event.kind == Kind::Focused && event.focused) {
    health_ping(app, clock);
  }
}

std::string health_ping_script(uint64_t id) {
  return ";try{window.__VELMOR__.invoke('app_health_ack',{id:" + std::to_string(id) +
         "})}catch(e){}";
}

void page_answer_watchdog(framework::AppHandle app, uint64_t id, Clock& clock,
                          std::stop_token stop) {
  if (!clock.sleep_for(kPageAnswerWait, stop)) return;
  Health& health = app.state<Health>();
  if (answered(health, id)) return;

  // The page in the main window owns the running note: reloading it would
  // end the note's stream. Wait for the recording to end instead.
  AppState& state = app.state<AppState>();
  if (is_recording(state)) {
    log::warn(kLogTargetRecovery, "the page did not answer; not reloading it during a recording");
    while (is_recording(state)) {
      if (answered(health, id)) return;
      if (!clock.sleep_for(kRecordingRecheck, stop)) return;
    }
    if (answered(health, id)) return;
  }

  {
    auto times = lock_health(health.reload_times);
    const Instant now = clock.now();
    std::erase_if(*times,
                  [&](Instant t) { return whole_seconds(now - t) >= kReloadWindow.count(); });
    if (times->size() >= kReloadsPerWindow) {
      log::error(kLogTargetRecovery,
                 "the main window keeps failing; not reloading it again this minute",
                 {log::f("why", "the page did not answer")});
      return;
    }
    times->push_back(now);
  }

  auto windows = app_windows(app);
  if (!windows->exists(kMain)) return;
  std::optional<std::string> back_to;
  if (auto shown = windows->url(kMain)) {
    auto parsed = framework::Url::parse(*shown);
    if (parsed && parsed->same_origin(platform_base_url())) back_to = *shown;
  }
  windows->navigate(kMain, local_index_url(back_to));
}

}  // namespace velmor::app
