// The strict reader of the agenda the page sends: every key of an event or
// preparation line at most once, required keys present, values of their own
// type, date-times in RFC 3339 form with an offset.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agenda_state.hpp"
#include "framework/json.hpp"
#include "util/result.hpp"

namespace velmor::app {

// An RFC 3339 date-time with an offset ("2026-03-01T09:30:00+01:00", "Z" for
// UTC, a fraction of a second allowed; a blank may stand for the 'T'), as UTC.
Result<SystemTime> parse_rfc3339(std::string_view text);

// A preparation line: null gives none; {text, url} or [text, url].
Result<std::optional<PrepLine>> deserialize_prep_line(const framework::Json& value);

// One event: an object, or an array of its values in the order id, name,
// start, end, url, platform, platform_label, bot, prep (five to nine of them).
Result<Event> deserialize_event(const framework::Json& value);

// The list of events, all or nothing.
Result<std::vector<Event>> deserialize_events(const framework::Json& value);

}  // namespace velmor::app
