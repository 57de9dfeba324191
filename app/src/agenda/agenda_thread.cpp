/*
 * Runs a periodic pass that posts a reminder card for an event about to start, then joins one that
 * has just started. Each step picks at most one event per pass and records its id under the agenda
 * lock, so later passes do not pick it again. Cards are posted and links opened after that lock is
 * released. The loop belongs to an object kept as managed state of the application.
 */
#include "app/agenda/agenda_thread.hpp"

#include <limits>

#include "app/agenda_state.hpp"
#include "app/cards/prompt_cards.hpp"
#include "app/state.hpp"
#include "app/ui_text.hpp"
#include "util/panic.hpp"

namespace velmor::app {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr seconds kAutoJoinWindow{120};

struct AgendaSettings {
  uint32_t remind_before_mins = 0;
  bool detect_meetings = false;
  bool auto_join = false;
  bool auto_notes = false;
};

// Copies the values under one lock, so they belong together and the settings are not held while
// the agenda is locked.
AgendaSettings read_settings(AppState& state) {
  auto s = lock_part(state.settings, "settings");
  return {s->remind_before_mins, s->detect_meetings, s->auto_join, s->auto_notes};
}

// Whole seconds from `from` to `to`, cut toward zero.
int64_t whole_seconds(SystemTime from, SystemTime to) {
  // The cut widens the range tests a little: an event that started 0.9 seconds ago still gives 0,
  // not -1.
  return duration_cast<seconds>(to - from).count();
}

// Minutes shown on a "soon" card: the seconds left, rounded up to minutes;
// an event about to start shows 1.
uint32_t minutes_until(SystemTime start, SystemTime now) {
  const int64_t left = std::max<int64_t>(whole_seconds(now, start), 1);
  // Adding 59 before dividing rounds up: 60 seconds give 1 and 61 give 2.
  const int64_t minutes = (left + 59) / 60;
  return static_cast<uint32_t>(std::min<int64_t>(minutes, std::numeric_limits<uint32_t>::max()));
}

void remind(const framework::AppHandle& app, Clock& clock, const system::EnvLookup& env) {
  AppState& state = app.state<AppState>();
  // Returns before an event is marked, so a reminder held up by another card can still come in a
  // later pass.
  if (pending_card(state)) return;
  const AgendaSettings settings = read_settings(state);
  if (settings.remind_before_mins == 0) return;
  const bool suppressed = is_recording(state) || !settings.detect_meetings;
  // Widened before the multiplication so that a large setting cannot overflow 32 bits. With 5
  // minutes, events from 0 to 300 seconds ahead qualify.
  const int64_t window = int64_t{settings.remind_before_mins} * 60;

  std::optional<Event> event;
  {
    auto agenda = lock_agenda_state(app.state<AgendaState>());
    const SystemTime now = clock.system_now();
    for (const auto& e : agenda->events) {
      const int64_t s = whole_seconds(now, e.start);
      if (e.bot || agenda->reminded_ids.contains(e.id) || s < 0 || s > window) continue;
      // Decided once: a reminder held back by a recording is not given later.
      agenda->reminded_ids.insert(e.id);
      event = e;
      break;
    }
  }
  if (!event || suppressed) return;

  PromptCard card;
  card.app_name = event->platform_label;
  card.lang = current_language(state, env);
  card.subject = event->name;
  card.event_id = event->id;
  card.prep = event->prep;
  card.kind = "soon";
  card.number = next_card_number(state);
  card.n = minutes_until(event->start, clock.system_now());
  post_prompt_card(app, std::move(card));
}

void auto_join(const framework::AppHandle& app, Clock& clock) {
  AppState& state = app.state<AppState>();
  if (!read_settings(state).auto_join || is_recording(state)) return;
  std::optional<std::string> id;
  {
    auto agenda = lock_agenda_state(app.state<AgendaState>());
    const SystemTime now = clock.system_now();
    for (const auto& e : agenda->events) {
      const int64_t d = whole_seconds(e.start, now);
      // An event qualifies from its start until 120 seconds after it; one found later than that is
      // not joined automatically.
      if (e.bot || agenda->joined_ids.contains(e.id) || d < 0 || d > kAutoJoinWindow.count())
        continue;
      agenda->joined_ids.insert(e.id);
      id = e.id;
      break;
    }
  }
  if (!id) return;
  // auto_notes decides whether the event is remembered as joined. The call takes the agenda lock
  // itself, so the block above has to release it first.
  join_agenda_event(app, *id, read_settings(state).auto_notes, clock.now());
}

}  // namespace

void run_agenda_pass(const framework::AppHandle& app, Clock& clock, const system::EnvLookup& env) {
  remind(app, clock, env);
  auto_join(app, clock);
}

Result<std::shared_ptr<AgendaThread>> AgendaThread::start(const framework::AppHandle& app,
                                                          Clock& clock, system::EnvLookup env) {
  std::shared_ptr<AgendaThread> agenda(new AgendaThread());
  // The loop refers to `clock`, which must outlive it, but owns its copy of `env`.
  auto loop = PeriodicLoop::start(
      app, clock, kAgendaPassPeriod, {std::string(kAgendaThreadName), 0},
      [&clock, env = std::move(env)](const framework::AppHandle& app, std::stop_token) {
        run_agenda_pass(app, clock, env);
      });
  if (!loop) return fail(loop.error().text);
  agenda->loop_ = std::move(*loop);
  return agenda;
}

void start_agenda_thread(const framework::AppHandle& app) {
  auto started = AgendaThread::start(app);
  if (!started) panic("agenda thread: " + started.error().text);
  app.manage<AgendaThread>(std::move(*started));
}

}  // namespace velmor::app
