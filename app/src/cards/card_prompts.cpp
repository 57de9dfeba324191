/*
 * Waits out a delay, then decides whether a detected meeting gets a start card, notes without
 * asking, or nothing, and whether a running recording gets an end card. The start path goes
 * through settings, detection state, meeting windows and agenda in turn, and each can end it.
 * Conditions are tested after the wait because they may change during it. Detection and agenda
 * locks are released before notes are started or a card is posted.
 */
#include "app/cards/card_prompts.hpp"

#include <algorithm>
#include <mutex>

#include "app/actions/page_actions.hpp"
#include "app/cards/prompt_cards.hpp"
#include "app/detect/detect_state.hpp"
#include "app/state.hpp"
#include "app/ui_text.hpp"
#include "detect/meeting_apps.hpp"
#include "detect/window_capture.hpp"
#include "util/ascii.hpp"

namespace velmor::app {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kShortestStartDelay{1};
constexpr std::chrono::seconds kLongestStartDelay{120};
constexpr std::chrono::seconds kEndPromptDelay{10};
constexpr std::chrono::seconds kAgendaLeadTime{600};
constexpr uint32_t kEndCountdownSecs = 60;

// Opens the display's window capture at the first scan and keeps it; no
// display, no windows.
class SystemMeetingWindowScanner final : public detect::MeetingWindowScanner {
 public:
  std::vector<detect::MeetingWindow> scan_meeting_windows() override {
    // Held for the whole scan, so simultaneous scans take turns and the capture is opened by one
    // of them.
    std::lock_guard lock(m_);
    if (!scanner_) {
      auto opened = detect::open_x11_window_capture();
      // A failure is not remembered: this scan finds no windows and the next one tries to open the
      // display again.
      if (!opened) return {};
      scanner_ = detect::meeting_window_scanner(
          std::shared_ptr<detect::ProcessList>(detect::proc_process_list()),
          std::shared_ptr<detect::WindowCapture>(std::move(*opened)), detect::atspi_bus_opener());
    }
    return scanner_->scan_meeting_windows();
  }

 private:
  std::mutex m_;
  std::unique_ptr<detect::MeetingWindowScanner> scanner_;
};

// Whether a window belongs to the detected application: the scan names
// programs by their table row, detection by what the microphone user is
// called, so both are compared by family.
bool same_application(std::string_view window_app, std::string_view detected_app) {
  // A detected name without a family is compared as plain text. With a family, a window that has
  // none never matches.
  auto family = detect::app_family_key(detected_app);
  return family ? detect::app_family_key(window_app) == family : window_app == detected_app;
}

struct MeetingSettings {
  uint32_t delay_secs = 0;
  bool detect_meetings = false;
  bool auto_notes = false;
};

// Copies the three values under one lock, so they belong together and the caller holds no lock
// while it acts on them.
MeetingSettings read_settings(AppState& state) {
  auto settings = lock_part(state.settings, "settings");
  return {settings->detect_delay_secs, settings->detect_meetings, settings->auto_notes};
}

// What the meeting's windows tell: the name to show and the meeting's title.
struct WindowFinding {
  std::string name;
  std::optional<std::string> title;
};

// Nothing when a browser shows no validated browser meeting: the browser
// uses the microphone for something else.
std::optional<WindowFinding> read_windows(detect::MeetingWindowScanner& scan,
                                          const std::string& app_id, const std::string& app_name,
                                          bool browser) {
  const std::vector<detect::MeetingWindow> windows = scan.scan_meeting_windows();
  WindowFinding found{app_name, std::nullopt};
  if (browser) {
    // No windows at all proves nothing, for instance without a display, so detection is still
    // believed. Windows without a validated browser meeting do speak against it and give no
    // finding.
    if (windows.empty()) return found;
    auto it = std::find_if(windows.begin(), windows.end(), [](const detect::MeetingWindow& w) {
      return w.validated && w.kind == detect::MeetingWindowKind::Browser;
    });
    if (it == windows.end()) return std::nullopt;
    // The name of the meeting's family replaces the browser's own name on the card and in the
    // agenda search.
    found.name = std::string(detect::display_name(it->family));
    found.title = detect::meeting_title_from_window_title(it->window_title);
    return found;
  }
  // The application's own meeting window: another application's meeting
  // says nothing about this one.
  auto it = std::find_if(windows.begin(), windows.end(), [&](const detect::MeetingWindow& w) {
    return w.validated && w.kind == detect::MeetingWindowKind::MeetingApp &&
           same_application(w.app_id, app_id);
  });
  // Without a matching window the finding is still returned, only without a title: the application
  // itself is evidence enough.
  if (it != windows.end()) found.title = detect::meeting_title_from_window_title(it->window_title);
  return found;
}

struct AgendaFinding {
  enum Found { None, Joined, Matched } found = None;
  Event event;
};

}  // namespace

// The order matters, since "meet" is also part of "meeting": "Zoom Meeting" gives zoom and "Teams
// meeting" gives teams only because those words are tested first.
std::optional<std::string_view> platform_word(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.find("zoom") != std::string::npos) return "zoom";
  if (lower.find("teams") != std::string::npos) return "teams";
  if (lower.find("meet") != std::string::npos) return "google_meet";
  return std::nullopt;
}

std::optional<Event> match_agenda_event(const std::vector<Event>& events, std::string_view name,
                                        SystemTime now) {
  // Points into the caller's list to avoid copies; the chosen event is copied on return.
  std::vector<const Event*> candidates;
  for (const auto& event : events) {
    // An event from 10:00 to 10:30 counts from 9:50, 600 seconds early, to 10:30, both ends
    // included.
    if (event.start - kAgendaLeadTime <= now && now <= event.end) candidates.push_back(&event);
  }
  // A name with a known platform accepts only an event of that platform, the first in list order.
  // A lone teams event is not taken for a zoom meeting.
  if (auto word = platform_word(name)) {
    for (const Event* event : candidates) {
      if (event->platform == *word) return *event;
    }
    return std::nullopt;
  }
  // Without a platform word only a single candidate is clear enough; two overlapping events give
  // no match.
  if (candidates.size() == 1) return *candidates.front();
  return std::nullopt;
}

CardPrompts::CardPrompts(Clock& clock, std::shared_ptr<detect::MeetingWindowScanner> windows,
                         PermissionProbe probe, system::EnvLookup env)
    : clock_(clock), windows_(std::move(windows)), probe_(std::move(probe)), env_(std::move(env)) {}

void CardPrompts::meeting_start_prompt_thread(framework::AppHandle app, std::stop_token stop,
                                              std::string app_id, std::string display_name) {
  AppState& state = app.state<AppState>();
  const std::chrono::seconds delay{read_settings(state).delay_secs};
  // The setting is held between 1 and 120 seconds: 0 waits 1 second, 300 waits 120. If the sleep
  // reports false, nothing is shown.
  if (!clock_.sleep_for(std::clamp(delay, kShortestStartDelay, kLongestStartDelay), stop)) return;

  if (is_recording(state)) return;
  // Read again, since the user may have switched detection off during the wait; the first reading
  // served only for the delay.
  const MeetingSettings settings = read_settings(state);
  if (!settings.detect_meetings && !settings.auto_notes) return;
  {
    auto detect = lock_detect_state(app.state<DetectState>());
    // The application may have stopped being active during the wait, and then there is no meeting
    // left to ask about.
    if (!detect->active_apps.contains(app_id)) return;
    if (detect->snoozed(app_id, clock_.now())) return;
  }

  const bool browser = detect::is_browser_app(app_id);
  auto finding = read_windows(*windows_, app_id, display_name, browser);
  if (!finding) return;

  // The event the user joined from its card or the tray moments ago, else
  // the agenda's event of this meeting.
  AgendaFinding agenda;
  {
    auto state_of_agenda = lock_agenda_state(app.state<AgendaState>());
    // Taken out even when it has expired, so that a joined event serves one meeting and is not
    // picked up by a later one.
    auto joined = std::exchange(state_of_agenda->joined_event, std::nullopt);
    if (joined && clock_.now() < state_of_agenda->joined_until) {
      agenda = {AgendaFinding::Joined, std::move(*joined)};
    } else if (auto match = match_agenda_event(state_of_agenda->events, finding->name,
                                               clock_.system_now())) {
      agenda = {AgendaFinding::Matched, std::move(*match)};
    }
  }
  if (agenda.found == AgendaFinding::Joined) {
    // An event with a bot gets neither notes nor a card, as the return below applies either way.
    if (!agenda.event.bot) start_taking_notes(app, agenda.event.name, env_);
    return;
  }
  // A browser's meeting cannot be told apart from the others on the agenda.
  if (browser) agenda.found = AgendaFinding::None;
  if (agenda.found == AgendaFinding::Matched) {
    if (agenda.event.bot) return;
    // Notes start unasked only for an event matched on the agenda; other meetings go on to the
    // card.
    if (settings.auto_notes) {
      start_taking_notes(app, agenda.event.name, env_);
      return;
    }
  }
  // With auto_notes on and detect_meetings off, an unmatched meeting gets this far and ends
  // without a card.
  if (!settings.detect_meetings) return;

  if (agenda.found == AgendaFinding::Matched) {
    post_start_card(app, app_id, finding->name, agenda.event.name,
                    detect::meeting_link_from_url(agenda.event.url), false, env_);
    return;
  }
  // The probe is called only for a browser; for other applications the flag is false without
  // asking.
  const bool access_missing = browser && probe_()[2] != PermissionState::Granted;
  post_start_card(app, app_id, finding->name, finding->title, std::nullopt, access_missing, env_);
}

void CardPrompts::meeting_end_prompt_thread(framework::AppHandle app, std::stop_token stop,
                                            uint64_t generation) {
  if (!clock_.sleep_for(kEndPromptDelay, stop)) return;
  AppState& state = app.state<AppState>();
  if (!is_recording(state)) return;
  {
    auto detect = lock_detect_state(app.state<DetectState>());
    // A changed generation means this thread was started for an earlier state of detection. An
    // active application means a meeting is on again. Either way the end card would be out of
    // place.
    if (detect->generation != generation || !detect->active_apps.empty() ||
        detect->end_prompt_quiet(clock_.now())) {
      return;
    }
  }
  PromptCard card;
  card.lang = current_language(state, env_);
  card.kind = "end";
  card.number = next_card_number(state);
  // The answer code measures a time-out against this: 60 leaves a recording younger than 60000 ms
  // running.
  card.n = kEndCountdownSecs;
  post_prompt_card(app, std::move(card));
}

// Each call makes a scanner with its own lock and capture; the display is not touched until the
// first scan.
std::shared_ptr<detect::MeetingWindowScanner> system_meeting_window_scanner() {
  return std::make_shared<SystemMeetingWindowScanner>();
}

}  // namespace velmor::app
