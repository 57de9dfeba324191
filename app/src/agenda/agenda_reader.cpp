/*
 * Reads agenda events from JSON, either as objects keyed by field name or as arrays in a fixed
 * field order. Each element of a list is routed by its JSON type, and both forms store their
 * values through the same field reader, so types are checked alike. The first failure ends the
 * whole read and travels up as text in the Result. Optional fields that are absent keep the
 * defaults of a new Event.
 */
#include "app/agenda/agenda_reader.hpp"

#include <array>
#include <regex>

#include <date/date.h>

#include "app/commands/dispatcher.hpp"

namespace velmor::app {

namespace {

using framework::Json;

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + commands::unexpected_value(value) + ", expected " +
         std::string(expected);
}

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<SystemTime> read_time(const Json& value) {
  auto text = read_text(value);
  if (!text) return fail(text.error().text);
  return parse_rfc3339(*text);
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// The fields of an event in the order its array form lists them.
enum class Field { Id, Name, Start, End, Url, Platform, PlatformLabel, Bot, Prep };
// A name's index must equal the value of its Field enumerator, since both readers cast an index to
// Field. Required fields must come first, because the check for missing ones covers only the first
// kRequiredFields names.
constexpr std::array<std::string_view, 9> kFieldNames{
    "id", "name", "start", "end", "url", "platform", "platform_label", "bot", "prep"};
constexpr size_t kRequiredFields = 5;

// Assigns only after the value has passed its type check, so a failed field keeps its former
// value. Null is accepted for prep alone; for the other fields it is a type error.
Status read_field(Event& event, Field field, const Json& value) {
  auto store_text = [&](std::string& into) -> Status {
    auto text = read_text(value);
    if (!text) return fail(text.error().text);
    into = std::move(*text);
    return {};
  };
  auto store_time = [&](SystemTime& into) -> Status {
    auto time = read_time(value);
    if (!time) return fail(time.error().text);
    into = *time;
    return {};
  };
  switch (field) {
    case Field::Id:
      return store_text(event.id);
    case Field::Name:
      return store_text(event.name);
    case Field::Start:
      return store_time(event.start);
    case Field::End:
      return store_time(event.end);
    case Field::Url:
      return store_text(event.url);
    case Field::Platform:
      return store_text(event.platform);
    case Field::PlatformLabel:
      return store_text(event.platform_label);
    case Field::Bot: {
      auto bot = read_bool(value);
      if (!bot) return fail(bot.error().text);
      event.bot = *bot;
      return {};
    }
    case Field::Prep: {
      auto prep = deserialize_prep_line(value);
      if (!prep) return fail(prep.error().text);
      event.prep = std::move(*prep);
      return {};
    }
  }
  return {};
}

// Looks fields up in the order of kFieldNames, not in the object's own, so of two bad values the
// one earlier in that table is reported. Unknown keys are ignored.
Result<Event> event_from_object(const Json& object) {
  Event event;
  std::array<bool, kFieldNames.size()> seen{};
  for (size_t i = 0; i < kFieldNames.size(); ++i) {
    auto it = object.find(std::string(kFieldNames[i]));
    if (it == object.end()) continue;
    if (auto read = read_field(event, static_cast<Field>(i), *it); !read)
      return fail(read.error().text);
    seen[i] = true;
  }
  // Runs after the values have been read, so a wrong type in a later field is reported before a
  // missing required one.
  for (size_t i = 0; i < kRequiredFields; ++i) {
    if (!seen[i]) return fail("missing field `" + std::string(kFieldNames[i]) + "`");
  }
  return event;
}

// Position alone names the field: seven elements fill id to platform_label and leave bot and prep
// at their defaults. The length check also keeps the cast to Field in range.
Result<Event> event_from_array(const Json& array) {
  if (array.size() < kRequiredFields || array.size() > kFieldNames.size()) {
    return fail("invalid length " + std::to_string(array.size()) +
                ", expected struct Event with 5 to 9 elements");
  }
  Event event;
  for (size_t i = 0; i < array.size(); ++i) {
    if (auto read = read_field(event, static_cast<Field>(i), array[i]); !read)
      return fail(read.error().text);
  }
  return event;
}

}  // namespace

Result<SystemTime> parse_rfc3339(std::string_view text) {
  static const std::regex kForm(
      R"((\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:[Zz]|([+-])(\d{2}):(\d{2})))");
  const std::string s(text);
  std::smatch m;
  // The whole text must fit the form, so surrounding spaces or a missing zone make it fail.
  if (!std::regex_match(s, m, kForm)) return fail("input contains invalid characters");
  // A group that took no part in the match counts as 0, which gives a time ending in `Z` an offset
  // of zero.
  auto number = [&](size_t i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
  const date::year_month_day day{date::year{number(1)}, date::month{unsigned(number(2))},
                                 date::day{unsigned(number(3))}};
  const int hours = number(4), minutes = number(5), seconds = number(6);
  const int offset_hours = number(9), offset_minutes = number(10);
  // A leap second (60) is kept as the last second of its minute.
  if (!day.ok() || hours > 23 || minutes > 59 || seconds > 60 || offset_hours > 23 ||
      offset_minutes > 59) {
    return fail("input is out of range");
  }
  std::string fraction = m[7].str();
  // Padding on the right turns the digits into nanoseconds: `25` becomes 250000000, and an absent
  // fraction becomes zero.
  fraction.resize(9, '0');
  const std::chrono::minutes offset{(offset_hours * 60 + offset_minutes) *
                                    (m[8].str() == "-" ? -1 : 1)};
  const auto local = date::sys_days(day) + std::chrono::hours(hours) +
                     std::chrono::minutes(minutes) + std::chrono::seconds(std::min(seconds, 59)) +
                     std::chrono::nanoseconds(std::stoll(fraction));
  // Taking the offset away gives UTC: 10:00 at +02:00 is 08:00, and 10:00 at -02:00 is 12:00.
  return SystemTime(
      std::chrono::duration_cast<SystemTime::duration>((local - offset).time_since_epoch()));
}

// Null is a success that holds no line, which is different from a failure. The array form is text,
// then url; the object form needs both keys.
Result<std::optional<PrepLine>> deserialize_prep_line(const Json& value) {
  if (value.is_null()) return std::optional<PrepLine>();
  PrepLine line;
  if (value.is_array()) {
    if (value.size() != 2) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct PrepLine with 2 elements");
    }
    auto text = read_text(value[0]);
    if (!text) return fail(text.error().text);
    auto url = read_text(value[1]);
    if (!url) return fail(url.error().text);
    line = {std::move(*text), std::move(*url)};
    return std::optional(std::move(line));
  }
  if (!value.is_object()) return fail(invalid_type(value, "struct PrepLine"));
  for (auto [key, into] : {std::pair{"text", &line.text}, std::pair{"url", &line.url}}) {
    auto it = value.find(key);
    if (it == value.end()) return fail("missing field `" + std::string(key) + "`");
    auto text = read_text(*it);
    if (!text) return fail(text.error().text);
    *into = std::move(*text);
  }
  return std::optional(std::move(line));
}

Result<Event> deserialize_event(const Json& value) {
  if (value.is_object()) return event_from_object(value);
  if (value.is_array()) return event_from_array(value);
  return fail(invalid_type(value, "struct Event"));
}

Result<std::vector<Event>> deserialize_events(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<Event> events;
  for (const auto& element : value) {
    auto event = deserialize_event(element);
    // One bad event fails the whole list, so a caller does not receive a partial agenda.
    if (!event) return fail(event.error().text);
    events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace velmor::app
