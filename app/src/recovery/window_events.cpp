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
#include "system/url.hpp"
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

// Sends a health ping to the main page; answers its id, or nothing when no
// page is there that could answer (no main window, or the launch screen).
std::optional<uint64_t> send_health_ping(const framework::AppHandle& app) {
  auto windows = app_windows(app);
  if (!windows->exists(kMain)) return std::nullopt;
  if (auto url = windows->url(kMain); url && framework::is_local_url(*url)) return std::nullopt;
  const uint64_t id = ++app.state<Health>().last_ping_id;
  windows->eval(kMain, health_ping_script(id));
  return id;
}

void health_ping(const framework::AppHandle& app, Clock& clock) {
  Health& health = app.state<Health>();
  {
    auto last = lock_health(health.last_ping_at);
    const Instant now = clock.now();
    if (*last && whole_seconds(now - **last) < kHealthPingQuiet.count()) return;
    *last = now;
  }
  const auto id = send_health_ping(app);
  if (!id) return;
  auto started = Thread::spawn({}, [app, id = *id, &clock](std::stop_token stop) {
    page_answer_watchdog(app, id, clock, stop);
  });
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

// Holds the one check after a recording; lets the next recording have its own.
class PendingCheck {
 public:
  explicit PendingCheck(Health& health) : health_(health) {}
  PendingCheck(const PendingCheck&) = delete;
  PendingCheck& operator=(const PendingCheck&) = delete;
  ~PendingCheck() { health_.check_after_recording = false; }

 private:
  Health& health_;
};

// Waits for the recording to end, pings the page and waits for the answer;
// a recording that begins meanwhile is waited out and the page pinged again.
// Answers the id of a ping left unanswered; nothing when the page answered or
// there was no page to ping.
// A stop requested meanwhile (the application shuts down) ends it with nothing.
std::optional<uint64_t> ping_after_recording(const framework::AppHandle& app, Clock& clock,
                                             std::stop_token stop) {
  Health& health = app.state<Health>();
  AppState& state = app.state<AppState>();
  for (;;) {
    while (is_recording(state)) {
      if (!clock.sleep_for(kRecordingRecheck, stop)) return std::nullopt;
    }
    const auto id = send_health_ping(app);
    if (!id) return std::nullopt;
    if (!clock.sleep_for(kPageAnswerWait, stop)) return std::nullopt;
    if (answered(health, *id)) return std::nullopt;
    if (!is_recording(state)) return id;
  }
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
  Health& health = app.state<Health>();
  AppState& state = app.state<AppState>();
  bool met_recording = is_recording(state);
  if (!clock.sleep_for(kPageAnswerWait, stop)) return;
  if (answered(health, id)) return;
  met_recording = met_recording || is_recording(state);

  // The page in the main window owns the running note: reloading it would end
  // the note's stream, and a page busy with a note (or with ending it) may
  // answer late. So pings that met a recording are not judged themselves;
  // one check, whichever watchdog got there first, pings the page afresh
  // once the recording is over and judges it by that answer alone.
  std::optional<PendingCheck> pending;
  if (met_recording) {
    if (health.check_after_recording.exchange(true)) return;
    pending.emplace(health);
    log::warn(kLogTargetRecovery, "the page did not answer; not reloading it during a recording");
    const auto unanswered = ping_after_recording(app, clock, stop);
    if (!unanswered) return;
    id = *unanswered;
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
    auto parsed = system::Url::parse(*shown);
    if (parsed && parsed->same_origin(platform_base_url())) back_to = *shown;
  }
  windows->navigate(kMain, local_index_url(back_to));
}

}  // namespace velmor::app
