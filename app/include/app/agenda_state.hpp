// The agenda events the page sends and what has been reminded or joined.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "util/clock.hpp"
#include "util/mutex.hpp"

namespace velmor::app {

// An event's preparation line: a text and the platform path that opens it.
struct PrepLine {
  std::string text;
  std::string url;
  bool operator==(const PrepLine&) const = default;
};

// One agenda event as the page sends it; start and end are UTC.
struct Event {
  std::string id;
  std::string name;
  std::string url;
  SystemTime start;
  SystemTime end;
  std::string platform;
  std::string platform_label;
  std::optional<PrepLine> prep;
  bool bot = false;
  bool operator==(const Event&) const = default;
};

struct Agenda {
  std::vector<Event> events;
  std::optional<Event> joined_event;
  Instant joined_until{};
  // The number of connected calendars the page last reported.
  std::optional<uint32_t> calendars;
  std::set<std::string> reminded_ids;
  std::set<std::string> joined_ids;
};

// Every field behind one lock.
struct AgendaState {
  static constexpr std::string_view kRegistryName = "velmor_desktop::agenda::AgendaState";
  Mutex<Agenda> agenda;
};

// Locks the agenda; a lock poisoned by a thread that failed inside it stops
// the caller.
Mutex<Agenda>::Guard lock_agenda_state(AgendaState& state);

// How long a joined event is remembered for the meeting start prompt.
inline constexpr std::chrono::seconds kJoinedEventMemory{600};

// Copies of at most `n` events, in list order, that have not ended at `now`.
std::vector<Event> upcoming_events(const framework::AppHandle& app, size_t n, SystemTime now);
// The calendar count, absent until the page reported one.
std::optional<uint32_t> agenda_calendars(const framework::AppHandle& app);
// Opens the meeting link of the event with this id (http, https, zoommtg and
// msteams links only); with `remember`, holds it as the joined event until
// `now` + 600 s. An unknown id does nothing.
void join_agenda_event(const framework::AppHandle& app, std::string_view event_id, bool remember,
                       Instant now);

}  // namespace velmor::app
