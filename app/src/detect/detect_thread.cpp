/*
 * Runs microphone detection on its own thread and turns its events into meeting prompts. The
 * detector's callback sends events into a channel; run_detect_thread receives them and
 * handle_mic_event updates the shared DetectState, then starts a prompt thread when a meeting
 * application begins or the last one ends. The supervisor restarts a run that ended or threw until
 * stop is requested. Where both locks are needed, DetectState comes before the settings.
 */
#include "app/detect/detect_thread.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/detect/detect_state.hpp"
#include "app/detect/meeting_prompts.hpp"
#include "app/product.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "audio-device/client.hpp"
#include "detect/meeting_apps.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace velmor::app {

namespace {

using detect::InstalledApp;
using detect::MicEvent;

// The program's streams carry its identifier, which is how the microphone
// scan leaves its own recordings out.
static_assert(audio::kClientApplicationId == kAppIdentifier);

// Ids that never enter recent_mic_apps besides the program's own.
constexpr std::string_view kUnrememberedPrefixes[] = {"com.apple.", "/"};

bool is_ignored_app(const framework::AppHandle& app, const std::string& id) {
  AppState& state = app.state<AppState>();
  auto settings = lock_part(state.settings, "settings");
  return std::any_of(settings->ignored_apps.begin(), settings->ignored_apps.end(),
                     [&](const std::string& ignored) { return detect::same_app_id(ignored, id); });
}

// Refuses an empty id, the program's own and those under the listed prefixes: "com.apple.example"
// and "/usr/bin/tool" are both left out. The prefix test is case-sensitive.
bool rememberable(const std::string& id, std::string_view own_id) {
  if (id.empty() || detect::same_app_id(id, own_id)) return false;
  return std::none_of(std::begin(kUnrememberedPrefixes), std::end(kUnrememberedPrefixes),
                      [&](std::string_view prefix) { return id.starts_with(prefix); });
}

// Puts the other microphone users at the front of recent_mic_apps (each
// once, the oldest falling off) and saves the settings once.
void remember_mic_apps(const framework::AppHandle& app, const std::vector<std::string>& ids) {
  std::vector<std::string> passing;
  for (const auto& id : ids) {
    if (rememberable(id, app.context().identifier)) passing.push_back(id);
  }
  // Returning here avoids writing the settings when nothing would change.
  if (passing.empty()) return;
  AppState* state = app.try_state<AppState>();
  if (!state) return;
  {
    auto settings = lock_part(state->settings, "settings");
    auto& recent = settings->recent_mic_apps;
    for (const auto& id : passing) {
      // Erasing before inserting moves a known id to the front instead of duplicating it. Since
      // each id goes in front of the one before, a batch of a, b over a list of b, c ends as b, a,
      // c.
      std::erase_if(recent,
                    [&](const std::string& entry) { return detect::same_app_id(entry, id); });
      recent.insert(recent.begin(), id);
    }
    // The newest are in front, so cutting the tail drops the oldest.
    if (recent.size() > RECENT_MIC_APPS_MAX) recent.resize(RECENT_MIC_APPS_MAX);
  }
  save_settings(*state);
}

std::shared_ptr<MeetingPrompts> meeting_prompts(const framework::AppHandle& app) {
  return app.states().shared_state<MeetingPrompts>();
}

// The application owns the prompt threads: its shutdown stops and joins
// those still waiting.
void spawn_prompt_thread(const framework::AppHandle& app,
                         std::function<void(std::stop_token)> body) {
  auto spawned = Thread::spawn({}, std::move(body));
  if (!spawned) panic("failed to spawn thread: " + spawned.error().text);
  app.own_thread(std::move(*spawned));
}

void on_mic_started(const framework::AppHandle& app, const std::vector<InstalledApp>& apps) {
  DetectState& detect_state = app.state<DetectState>();
  // A copy made before the detect lock is taken, so the name lookups below need no settings lock.
  const auto custom_apps = custom_meeting_apps(app);
  std::vector<std::pair<std::string, std::string>> newly_active;
  std::vector<std::string> other_apps;
  {
    // The ignored test takes the settings lock inside this one: DetectState
    // is always taken first.
    auto record = lock_detect_state(detect_state);
    for (const auto& started : apps) {
      if (is_ignored_app(app, started.id)) continue;
      auto name = detect::meeting_app_name(started, custom_apps);
      if (!name) {
        // An application that is not a known meeting application gets no prompt, but may be
        // remembered as a recent microphone user.
        other_apps.push_back(started.id);
        continue;
      }
      // An id that is already active is skipped, so a repeated start event neither prompts again
      // nor raises the generation.
      if (!record->active_apps.insert(started.id).second) continue;
      newly_active.emplace_back(started.id, std::move(*name));
    }
    if (!newly_active.empty()) {
      // Raised once per event however many applications joined, so a number handed to an earlier
      // end prompt no longer matches the current one.
      ++record->generation;
      record->end_prompt_quiet_until.reset();
    }
  }
  // Runs after the detect lock is released, so saving the settings does not block readers of the
  // detect state.
  remember_mic_apps(app, other_apps);
  for (auto& [id, name] : newly_active) {
    spawn_prompt_thread(app, [app, prompts = meeting_prompts(app), id = std::move(id),
                              name = std::move(name)](std::stop_token stop) mutable {
      prompts->meeting_start_prompt_thread(std::move(app), stop, std::move(id), std::move(name));
    });
  }
}

// Prompts when the last active application leaves. With two active at generation 7, stopping one
// gives 8 and no prompt; stopping the other gives 9 and an end prompt carrying 9. Ids that were
// not active change nothing.
void on_mic_stopped(const framework::AppHandle& app, const std::vector<InstalledApp>& apps) {
  DetectState& detect_state = app.state<DetectState>();
  auto record = lock_detect_state(detect_state);
  const size_t before = record->active_apps.size();
  for (const auto& stopped : apps) record->active_apps.erase(stopped.id);
  if (record->active_apps.size() != before) ++record->generation;
  // An empty set before the event means no meeting ended now, so a stray stop event raises no
  // prompt.
  if (before == 0 || !record->active_apps.empty()) return;
  // Read under the same lock that found the set empty.
  const uint64_t generation = record->generation;
  // Released before the spawn, so the new thread can take the same lock without waiting for this
  // function.
  record.unlock();
  spawn_prompt_thread(
      app, [app, prompts = meeting_prompts(app), generation](std::stop_token stop) mutable {
        prompts->meeting_end_prompt_thread(std::move(app), stop, generation);
      });
}

// Stops the detector however the thread's body ends.
struct StopsDetector {
  // A reference, so the detector must outlive this guard; the one used here belongs to the thread
  // body that calls the supervisor.
  detect::MicDetector& detector;
  ~StopsDetector() { detect::stop_mic_detector(detector); }
};

}  // namespace

// Returns a copy, so callers can use the list without holding the settings lock. Without a managed
// AppState it is empty.
std::vector<detect::CustomApp> custom_meeting_apps(const framework::AppHandle& app) {
  AppState* state = app.try_state<AppState>();
  if (!state) return {};
  return lock_part(state->settings, "settings")->custom_apps;
}

void handle_mic_event(const framework::AppHandle& app, const MicEvent& event) {
  if (event.kind == MicEvent::Kind::MicStarted) {
    on_mic_started(app, event.apps);
  } else {
    on_mic_stopped(app, event.apps);
  }
}

void run_detect_thread(const framework::AppHandle& app, Sender<MicEvent> sender,
                       Receiver<MicEvent> receiver, detect::MicDetector& detector,
                       std::stop_token stop) {
  // Declared before the start, so the detector is stopped even if starting it or handling an event
  // throws.
  StopsDetector stops{detector};
  {
    // After the start the detector thread holds the only sender, so the
    // channel closes when that thread ends.
    auto callback = std::make_shared<const std::function<void(MicEvent)>>(
        [sender = std::move(sender)](MicEvent event) mutable {
          (void)sender.send(std::move(event));
        });
    detect::start_mic_detector(detector, std::move(callback));
  }
  while (auto event = receiver.recv(stop)) handle_mic_event(app, *event);
  receiver.close();
}

void run_detect_thread_supervised(const framework::AppHandle& app, Sender<MicEvent> sender,
                                  Receiver<MicEvent> receiver, detect::MicDetector& detector,
                                  Clock& clock, std::stop_token stop) {
  while (!stop.stop_requested()) {
    try {
      run_detect_thread(app, std::move(sender), std::move(receiver), detector, stop);
      // A requested stop is a normal end, so it leaves without the warning and the delay.
      if (stop.stop_requested()) return;
      log::warn(kDetectLogTarget, "the microphone detector ended; detection restarts in 5 s");
    } catch (...) {
      const PanicInfo info = panic_info_from_current_exception(std::source_location::current());
      report_panic(info);
      log::error(kDetectLogTarget, "the detect thread failed; detection restarts in 5 s",
                 {log::f("error", info.message.value_or(""))});
    }
    // The wait also watches the stop token, so shutdown need not sit out the delay.
    if (!clock.sleep_for(kDetectRestartDelay, stop)) return;
    // The previous run took both ends by move, so the next one needs a fresh channel.
    std::tie(sender, receiver) = make_channel<MicEvent>();
  }
}

void start_detect_thread(const framework::AppHandle& app) {
  // Must come before the thread starts, because the event handlers fetch this state when they
  // spawn a prompt.
  app.manage<MeetingPrompts>(std::make_shared<LoggedMeetingPrompts>());
  auto [sender, receiver] = make_channel<MicEvent>();
  // Held through a shared pointer so that the lambda, whose own captures are const, can still move
  // both ends out.
  auto ends = std::make_shared<std::pair<Sender<MicEvent>, Receiver<MicEvent>>>(
      std::move(sender), std::move(receiver));
  // The application owns the thread: its shutdown stops detection and joins
  // the thread before the states it uses go.
  auto spawned =
      Thread::spawn({std::string(kDetectThreadName), 0}, [app, ends](std::stop_token stop) {
        // Lives on this thread's stack for the whole supervised loop, so the same detector is
        // started again after each restart.
        detect::MicDetector detector(detect::system_mic_scanner());
        log::info(kDetectLogTarget, "detect thread started",
                  {log::f("detector", detect::kMicDetectorThreadName)});
        run_detect_thread_supervised(app, std::move(ends->first), std::move(ends->second), detector,
                                     system_clock(), stop);
      });
  if (!spawned) panic("detect thread: " + spawned.error().text);
  app.own_thread(std::move(*spawned));
}

}  // namespace velmor::app
