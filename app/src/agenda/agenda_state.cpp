/*
 * Reads the shared agenda and joins meetings from it, with each access going through one lock. The
 * queries return copies, so their callers hold no lock afterwards. Joining finds the event by id,
 * can remember it as joined for a limited time, and opens its link only for a web or listed
 * meeting scheme.
 */
#include "app/agenda_state.hpp"

#include "app/os.hpp"
#include "system/url.hpp"
#include "util/lock_or_panic.hpp"

namespace velmor::app {

namespace {

Mutex<Agenda>::Guard lock_agenda(const framework::AppHandle& app) {
  return lock_agenda_state(app.state<AgendaState>());
}

bool is_joinable_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "zoommtg" || scheme == "msteams";
}

}  // namespace

Mutex<Agenda>::Guard lock_agenda_state(AgendaState& state) {
  return lock_or_panic(state.agenda, "AgendaState");
}

std::vector<Event> upcoming_events(const framework::AppHandle& app, size_t n, SystemTime now) {
  std::vector<Event> out;
  auto agenda = lock_agenda(app);
  for (const auto& event : agenda->events) {
    if (out.size() >= n) break;
    // A running event still counts because its end lies ahead; one that ends exactly at `now` does
    // not.
    if (event.end > now) out.push_back(event);
  }
  return out;
}

std::optional<uint32_t> agenda_calendars(const framework::AppHandle& app) {
  return lock_agenda(app)->calendars;
}

void join_agenda_event(const framework::AppHandle& app, std::string_view event_id, bool remember,
                       Instant now) {
  // The URL is copied out so that the link is opened after the lock is released.
  std::string url;
  {
    auto agenda = lock_agenda(app);
    auto it = std::find_if(agenda->events.begin(), agenda->events.end(),
                           [&](const Event& e) { return e.id == event_id; });
    if (it == agenda->events.end()) return;
    if (remember) {
      agenda->joined_event = *it;
      agenda->joined_until = now + kJoinedEventMemory;
    }
    url = it->url;
  }
  auto parsed = system::Url::parse(url);
  if (parsed && is_joinable_scheme(parsed->scheme())) open_link_with_shell(*parsed);
}

}  // namespace velmor::app
