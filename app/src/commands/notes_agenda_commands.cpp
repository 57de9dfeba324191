/*
 * Tracks the notes the page is waiting for and the agenda it hands over. A taken note enters a
 * pending list with its time, and leaves it when it is reported ready or when a query finds it too
 * old. Only a note that is still pending can become the stored ready note, which refreshes the
 * tray and may show a notification. Setting the agenda replaces the stored events and refreshes
 * the tray too.
 */
#include "app/commands/notes_agenda_commands.hpp"

#include <algorithm>

#include "app/agenda/agenda_reader.hpp"
#include "app/agenda_state.hpp"
#include "app/notes_ready.hpp"
#include "app/recording.hpp"
#include "app/state.hpp"
#include "app/ui_text.hpp"
#include "framework/plugins/notification.hpp"
#include "util/lock_or_panic.hpp"
#include "util/utf8.hpp"

namespace velmor::app {

namespace {

template <class T>
typename Mutex<T>::Guard lock_notes(Mutex<T>& part, std::string_view what) {
  return lock_or_panic(part, what, "NotesReady");
}

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A platform path of the main window: "/" and what follows, never a path
// that another host could take ("//host/…").
bool is_note_path(std::string_view path) {
  return path.starts_with('/') && !path.starts_with("//");
}

Result<std::any> decode_events(const framework::Json& value) {
  // The type stored in the std::any has to match the one the handler names in call.record, which
  // is std::vector<Event>.
  auto events = deserialize_events(value);
  if (!events) return fail(events.error().text);
  return std::any(std::move(*events));
}

void note_taken(const framework::AppHandle& app, const std::string& id, Clock& clock) {
  // An id of the wrong form is dropped silently; the page still gets its null answer.
  if (!is_note_id(id)) return;
  auto pending = lock_notes(app.state<NotesReady>().pending_notes, "pending notes");
  // A repeated id keeps its first time, so reporting a note again does not extend its lifetime.
  const bool known = std::any_of(pending->begin(), pending->end(),
                                 [&](const auto& entry) { return entry.first == id; });
  if (!known) pending->emplace_back(id, clock.now());
}

framework::Json pending_notes(const framework::AppHandle& app, Clock& clock) {
  framework::Json ids = framework::Json::array();
  auto pending = lock_notes(app.state<NotesReady>().pending_notes, "pending notes");
  const Instant now = clock.now();
  // Old entries are removed only when the list is asked for. Until then note_ready still accepts a
  // note that is past its lifetime.
  std::erase_if(*pending, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >=
           kPendingNoteLifetime;
  });
  for (const auto& entry : *pending) ids.push_back(entry.first);
  return ids;
}

void note_ready(const framework::AppHandle& app, const std::string& id, const std::string& title,
                const std::string& path, const system::EnvLookup& env) {
  NotesReady& notes = app.state<NotesReady>();
  {
    auto pending = lock_notes(notes.pending_notes, "pending notes");
    // Erasing is also the test: an id that is not pending ends the call, so a second report of the
    // same note does nothing. The entry is gone even if the path is refused below.
    if (std::erase_if(*pending, [&](const auto& entry) { return entry.first == id; }) == 0) return;
  }
  if (!is_note_path(path)) return;
  // The cut counts code points, not bytes, and the same short title goes to the ready note and the
  // notification.
  const std::string shortened(utf8_prefix(title, kReadyNoteTitleCodePoints));
  *lock_notes(notes.ready_note, "ready note") = ReadyNote{shortened, path};
  refresh_tray(app);

  AppState& state = app.state<AppState>();
  // The temporary guard ends with this condition, so the settings are unlocked again before
  // current_language gets the state.
  if (!lock_part(state.settings, "settings")->notify_summary) return;
  if (auto* notifications = app.plugin<framework::NotificationPlugin>()) {
    const std::string heading(ui_text(current_language(state, env), "summary_ready"));
    // A courtesy: without a notification service the note is ready all the same.
    ignore_failure(notifications->show(heading, shortened));
  }
}

void set_agenda(const framework::AppHandle& app, std::vector<Event> events, uint32_t calendars) {
  {
    // Events and calendar count change under one lock, so no reader that takes it sees new events
    // with an old count. The guard is gone before the tray is refreshed.
    auto agenda = lock_agenda_state(app.state<AgendaState>());
    agenda->events = std::move(events);
    agenda->calendars = calendars;
  }
  refresh_tray(app);
}

}  // namespace

bool is_note_id(std::string_view id) {
  // Accepts 1 to 64 bytes of ASCII letters, digits and underscores: "note_12" passes, "note-12"
  // and an empty id do not.
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), is_id_byte);
}

}  // namespace velmor::app

namespace velmor::app::commands {

// The handlers keep a reference to the clock, which must therefore outlive the registry; env is
// copied into its handler.
void register_notes_agenda_commands(CommandRegistry& registry, Clock& clock,
                                    system::EnvLookup env) {
  registry.add("app_note_taken", [&clock](CommandCall& call) -> Reply {
    note_taken(call.app(), call.string("id"), clock);
    return Outcome(Json(nullptr));
  });
  registry.add("app_pending_notes", [&clock](CommandCall& call) -> Reply {
    return Outcome(pending_notes(call.app(), clock));
  });
  registry.add("app_note_ready", [env](CommandCall& call) -> Reply {
    note_ready(call.app(), call.string("id"), call.string("title"), call.string("path"), env);
    return Outcome(Json(nullptr));
  });
  registry.add("app_set_agenda",
               [](CommandCall& call) -> Reply {
                 set_agenda(call.app(), call.record<std::vector<Event>>("events"),
                            call.u32("calendars"));
                 return Outcome(Json(nullptr));
               },
               {{"events", decode_events}});
}

}  // namespace velmor::app::commands
