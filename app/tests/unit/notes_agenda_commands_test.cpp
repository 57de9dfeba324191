// The notes, health and agenda page commands through the dispatcher, as the
// page calls them.
#include "app/commands/notes_agenda_commands.hpp"

#include <gtest/gtest.h>

#include "app/health.hpp"
#include "app/recovery/health_commands.hpp"
#include "fake_plugins.hpp"
#include "framework/page_message.hpp"
#include "unit/card_fixture.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using framework::Json;
using testing::CardFixture;

// Sends commands through the registry as JSON text and then looks at the managed state they
// change. Time comes from the fixture's clock, so ages can be tested to the nanosecond.
class NotesAgendaCommands : public CardFixture {
 protected:
  void extend(framework::Builder& builder) override {
    builder.manage(std::make_shared<Health>());
    // The fixture keeps its own pointer to the fake plugin and can read back which notifications
    // were shown.
    builder.plugin(notifications_);
  }
  void SetUp() override {
    CardFixture::SetUp();
    registry_ = std::make_shared<commands::CommandRegistry>();
    registry_->bind_state<AppState>("state");
    registry_->bind_state<NotesReady>("notes");
    registry_->bind_state<Health>("health");
    registry_->bind_state<AgendaState>("agenda");
    commands::register_notes_agenda_commands(*registry_, clock_, env_);
    commands::register_health_commands(*registry_);
  }

  // Calls a command with the JSON text of its arguments, read as the page's
  // are; the answer, or "error: " and its text.
  Json call(const std::string& command, const std::string& arguments = "{}") {
    framework::PageCall c;
    c.command = command;
    // Starting from text matters: a finished Json object holds one value per key, so a key given
    // twice would be lost. The reader reports such keys beside the payload, and both are handed to
    // the dispatcher.
    auto read = framework::read_call_arguments("j" + arguments);
    if (!read) return "unreadable: " + read.error().text;
    c.payload = std::move(read->payload);
    c.repeated_keys = std::move(read->repeated_keys);
    c.webview = framework::WebviewRef({}, "main", 0);
    std::optional<Json> answer;
    // The answer goes into a local variable, so only one given before call() returns is seen;
    // otherwise the result is "no answer". An error value is read as a string, and its prefix
    // keeps it apart from a successful answer.
    c.resolver = framework::Resolver::to(
        [&](bool ok, const Json& v) { answer = ok ? v : Json("error: " + v.get<std::string>()); });
    EXPECT_TRUE(commands::dispatch_page_command(registry_, app(), c)) << command;
    return answer.value_or("no answer");
  }
  std::vector<std::string> pending_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, at] : *app().state<NotesReady>().pending_notes.lock()) ids.push_back(id);
    return ids;
  }
  std::optional<ReadyNote> ready() { return *app().state<NotesReady>().ready_note.lock(); }
  std::string ready_args(std::string id, std::string title, std::string path) {
    return Json{{"id", id}, {"title", title}, {"path", path}}.dump();
  }

  std::shared_ptr<commands::CommandRegistry> registry_;
  std::shared_ptr<velmor::testing::FakeNotifications> notifications_ =
      std::make_shared<velmor::testing::FakeNotifications>();
};

TEST_F(NotesAgendaCommands, OnlyWellFormedNoteIdsAreTakenAndEachOnce) {
  // Length is accepted up to 64 and refused at 65. The underscore passes, while the hyphen, the
  // blank and the accented letter do not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"note-1", false},
      {"note 1", false},
      {"caf\u00e9", false},
      {"Note_42", true},
  };
  for (const auto& [id, taken] : cases) {
    // A malformed id is dropped silently: the command answers null just as for a good one, so only
    // the pending list tells them apart.
    EXPECT_EQ(call("app_note_taken", Json{{"id", id}}.dump()), nullptr);
    // Looking at the last entry is enough because a newly taken id is appended.
    EXPECT_EQ(!pending_ids().empty() && pending_ids().back() == id, taken) << id;
  }
  clock_.advance(5s);
  call("app_note_taken", R"({"id":"Note_42"})");
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{std::string(64, 'a'), "Note_42"}));
  // An id of the wrong type is an argument error, unlike a string that merely breaks the id rule.
  EXPECT_EQ(call("app_note_taken", R"({"id":7})"),
            "error: invalid args `id` for command `app_note_taken`: invalid type: integer `7`, "
            "expected a string");
}

TEST_F(NotesAgendaCommands, PendingNotesAreForgottenWhenThreeHoursOld) {
  call("app_note_taken", R"({"id":"a"})");
  clock_.advance(10s);
  call("app_note_taken", R"({"id":"b"})");
  call("app_note_taken", R"({"id":"a"})");  // taken again: its first instant stays
  EXPECT_EQ(call("app_pending_notes"), Json::parse(R"(["a","b"])"));
  // Ten seconds have already passed since "a" was taken, so this brings its age to one nanosecond
  // short of three hours, and it is still listed.
  clock_.advance(10'800s - 10s - 1ns);
  EXPECT_EQ(call("app_pending_notes"), Json::parse(R"(["a","b"])"));
  clock_.advance(1ns);  // "a" is exactly 10,800 s old
  EXPECT_EQ(call("app_pending_notes"), Json::parse(R"(["b"])"));
  // "b" was taken ten seconds after "a", so it reaches the limit now. This also shows that ages
  // are counted per note.
  clock_.advance(10s);
  EXPECT_EQ(call("app_pending_notes"), Json::array());
  // Reads the stored list rather than the command's answer, so expired entries must really be
  // erased and not just left out of the answer.
  EXPECT_TRUE(pending_ids().empty());
}

TEST_F(NotesAgendaCommands, AReadyNoteNeedsItsPendingIdAndAPlatformPath) {
  struct Case {
    std::string path;
    bool shown;
  };
  // The path has to begin with exactly one slash. A second slash would make a browser read the
  // next part as a host name, so "//evil.test/x" is refused like a full address.
  const std::vector<Case> cases = {{"/notes/1", true},       {"/", true}, {"notes/1", false},
                                   {"//evil.test/x", false}, {"", false}, {"https://x/", false}};
  for (const auto& c : cases) {
    *app().state<NotesReady>().ready_note.lock() = std::nullopt;
    // The id has to be taken again in each round, because reporting a note ready uses up its
    // pending entry even when the path is refused.
    call("app_note_taken", R"({"id":"n1"})");
    EXPECT_EQ(call("app_note_ready", ready_args("n1", "Roadmap", c.path)), nullptr);
    EXPECT_TRUE(pending_ids().empty()) << c.path;
    EXPECT_EQ(ready(), c.shown ? std::optional(ReadyNote{"Roadmap", c.path}) : std::nullopt)
        << c.path;
  }
  // Two of the six paths are acceptable, "/notes/1" and "/", and only those notify.
  EXPECT_EQ(notifications_->shown.size(), 2u);

  // Never taken, or reported ready already: nothing.
  *app().state<NotesReady>().ready_note.lock() = ReadyNote{"Kept", "/kept"};
  // n1 stopped being pending in the last round above, so this report is ignored although its path
  // is good, and the note already there is kept.
  EXPECT_EQ(call("app_note_ready", ready_args("n1", "Again", "/notes/2")), nullptr);
  EXPECT_EQ(ready(), (ReadyNote{"Kept", "/kept"}));
  EXPECT_EQ(notifications_->shown.size(), 2u);
}

TEST_F(NotesAgendaCommands, AReadyTitleIsCutBetweenCodePointsAndShownWhenAsked) {
  std::string title;
  for (int i = 0; i < 200; ++i) title += "\u8b70";  // three bytes each
  call("app_note_taken", R"({"id":"n1"})");
  call("app_note_ready", ready_args("n1", title, "/notes/1"));
  std::string cut;
  // The limit is 120 code points, not bytes: the 600-byte title becomes 360 bytes, and no
  // character is split.
  for (int i = 0; i < 120; ++i) cut += "\u8b70";
  EXPECT_EQ(ready()->title, cut);
  ASSERT_EQ(notifications_->shown.size(), 1u);
  EXPECT_EQ(notifications_->shown[0], (std::pair<std::string, std::string>{"Summary ready", cut}));

  // The setting silences only the notification. The ready note is still recorded, and the count of
  // shown notifications stays at one.
  settings([](Settings& s) { s.notify_summary = false; });
  call("app_note_taken", R"({"id":"n2"})");
  call("app_note_ready", ready_args("n2", "Short", "/notes/2"));
  EXPECT_EQ(ready(), (ReadyNote{"Short", "/notes/2"}));
  EXPECT_EQ(notifications_->shown.size(), 1u);
}

TEST_F(NotesAgendaCommands, TheAnsweredHealthPingOnlyGrows) {
  // An acknowledgement of 7 after 9 is answered normally but leaves 9 in place, so answers
  // arriving out of order cannot move the mark back.
  for (auto [id, expected] : {std::pair{9u, 9u}, std::pair{7u, 9u}, std::pair{10u, 10u}}) {
    EXPECT_EQ(call("app_health_ack", Json{{"id", id}}.dump()), nullptr);
    EXPECT_EQ(app().state<Health>().answered_id.load(), expected);
  }
}

// The closing brace is left off on purpose, so that a test can append further fields before
// closing the object. The two times use different offsets to show that both are converted to UTC.
constexpr std::string_view kEvent =
    R"({"id":"e1","name":"Standup","url":"https://zoom.us/j/1","start":"2026-03-01T09:30:00+01:00","end":"2026-03-01T10:00:00Z")";

// Both parts are pasted in as raw JSON, which lets the tests pass wrong types, negative numbers
// and repeated keys.
std::string agenda_args(const std::string& events, const std::string& calendars = "2") {
  return R"({"events":)" + events + R"(,"calendars":)" + calendars + "}";
}

TEST_F(NotesAgendaCommands, AnAgendaReplacesTheEventsAndTheCalendarCount) {
  // The unknown keys "other" and, inside prep, "extra" must be ignored rather than refused.
  const std::string full = std::string(kEvent) +
                           R"(,"platform":"zoom","platform_label":"Zoom","bot":true,)"
                           R"("prep":{"text":"Brief","url":"/prep/1","extra":1},"other":null})";
  ASSERT_EQ(call("app_set_agenda", agenda_args("[" + full + "]", "2")), nullptr);
  {
    auto a = agenda();
    ASSERT_EQ(a->events.size(), 1u);
    const Event& e = a->events[0];
    EXPECT_EQ(e.id, "e1");
    EXPECT_EQ(e.start,
              SystemTime(std::chrono::sys_days(std::chrono::year(2026) / std::chrono::March / 1)) +
                  8h + 30min);
    // 09:30 at +01:00 is 08:30 UTC and the end is 10:00 UTC, so the event lasts 90 minutes and not
    // the 30 that the clock times suggest.
    EXPECT_EQ(e.end - e.start, 90min);
    EXPECT_EQ(e.platform, "zoom");
    EXPECT_EQ(e.platform_label, "Zoom");
    EXPECT_TRUE(e.bot);
    EXPECT_EQ(e.prep, (PrepLine{"Brief", "/prep/1"}));
    EXPECT_EQ(a->calendars, 2u);
    // Planted to check that the next agenda replaces the events and the calendar count but keeps
    // the ids already reminded.
    a->reminded_ids.insert("kept");
  }
  // The defaults, and the array forms of an event and of its preparation line.
  const std::string bare = std::string(kEvent) + "}";
  // In the array form the times come before the url, unlike in the object text above. This event
  // also covers a fraction of a second, a negative offset, a blank in place of the T and a
  // lower-case z.
  const std::string as_array =
      R"(["e2","Review","2026-03-01T11:00:00.25-02:30","2026-03-01 12:00:00z","zoommtg://x","teams","Teams",false,["Notes","/prep/2"]])";
  ASSERT_EQ(call("app_set_agenda", agenda_args("[" + bare + R"(,)" + as_array + "]", "0")),
            nullptr);
  auto a = agenda();
  ASSERT_EQ(a->events.size(), 2u);
  // Left-out optional fields become an empty platform, no bot and no preparation line.
  EXPECT_EQ(a->events[0].platform, "");
  EXPECT_FALSE(a->events[0].bot);
  EXPECT_EQ(a->events[0].prep, std::nullopt);
  EXPECT_EQ(a->events[1].url, "zoommtg://x");
  // 11:00:00.25 at -02:30 is 13:30:00.25 UTC.
  EXPECT_EQ(a->events[1].start - a->events[0].start, 5h + 250ms);
  EXPECT_EQ(a->events[1].prep, (PrepLine{"Notes", "/prep/2"}));
  EXPECT_EQ(a->calendars, 0u);
  EXPECT_EQ(a->reminded_ids, std::set<std::string>{"kept"});
}

TEST_F(NotesAgendaCommands, AMalformedAgendaChangesNothing) {
  // Puts a valid agenda in place first, so that a failed call that changed anything would show.
  ASSERT_EQ(call("app_set_agenda", agenda_args("[" + std::string(kEvent) + "}]", "3")), nullptr);
  const std::string e = std::string(kEvent);
  auto invalid = [](std::string detail) {
    return Json("error: invalid args `events` for command `app_set_agenda`: " + detail);
  };
  struct Case {
    std::string name;
    std::string arguments;
    Json answer;
  };
  // An optional field may be absent, but a null platform is refused. In the array form the first
  // five values are required, so four are too few. February 30 is well formed and fails only as
  // out of range, hence its different message from "tomorrow".
  const std::vector<Case> cases = {
      {"start not a date",
       agenda_args(
           R"([{"id":"x","name":"n","url":"u","start":"tomorrow","end":"2026-03-01T10:00:00Z"}])"),
       invalid("input contains invalid characters")},
      {"start without an offset",
       agenda_args(
           R"([{"id":"x","name":"n","url":"u","start":"2026-03-01T10:00:00","end":"2026-03-01T10:00:00Z"}])"),
       invalid("input contains invalid characters")},
      {"a day that does not exist",
       agenda_args(
           R"([{"id":"x","name":"n","url":"u","start":"2026-02-30T10:00:00Z","end":"2026-03-01T10:00:00Z"}])"),
       invalid("input is out of range")},
      {"missing url",
       agenda_args(
           R"([{"id":"x","name":"n","start":"2026-03-01T10:00:00Z","end":"2026-03-01T10:00:00Z"}])"),
       invalid("missing field `url`")},
      {"platform null", agenda_args("[" + e + R"(,"platform":null}])"),
       invalid("invalid type: null, expected a string")},
      {"bot as text", agenda_args("[" + e + R"(,"bot":"yes"}])"),
       invalid(R"(invalid type: string "yes", expected a boolean)")},
      {"prep with one element", agenda_args("[" + e + R"(,"prep":["only"]}])"),
       invalid("invalid length 1, expected struct PrepLine with 2 elements")},
      {"prep without url", agenda_args("[" + e + R"(,"prep":{"text":"t"}}])"),
       invalid("missing field `url`")},
      {"an event of four values",
       agenda_args(R"([["a","b","2026-03-01T10:00:00Z","2026-03-01T10:00:00Z"]])"),
       invalid("invalid length 4, expected struct Event with 5 to 9 elements")},
      {"repeated event key", agenda_args("[" + e + R"(,"name":"again"}])"),
       invalid("duplicate field `name`")},
      {"repeated prep key",
       agenda_args("[" + e + R"(,"prep":{"text":"a","url":"/b","url":"/c"}}])"),
       invalid("duplicate field `url`")},
      {"events not a list", agenda_args(R"({"id":"x"})"),
       invalid("invalid type: map, expected a sequence")},
      {"calendars negative", agenda_args("[]", "-1"),
       Json("error: invalid args `calendars` for command `app_set_agenda`: invalid value: "
            "integer `-1`, expected u32")},
      {"no calendars", R"({"events":[]})",
       Json("error: invalid args `calendars` for command `app_set_agenda`: command "
            "app_set_agenda missing required key calendars")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("app_set_agenda", c.arguments), c.answer) << c.name;
    // The agenda may be replaced only once both arguments have been read. In the last two cases
    // the empty event list is valid by itself, and applying it early would have removed Standup.
    auto a = agenda();
    ASSERT_EQ(a->events.size(), 1u) << c.name;
    EXPECT_EQ(a->events[0].name, "Standup") << c.name;
    EXPECT_EQ(a->calendars, 3u) << c.name;
  }
  // The same keys in different objects are no repetition.
  EXPECT_EQ(call("app_set_agenda", agenda_args("[" + e + "}," + e + "}]", "0")), nullptr);
  // Both events carry the same id and are both kept, so the check for repeated keys works per
  // object and ids are not merged.
  EXPECT_EQ(agenda()->events.size(), 2u);
}

TEST_F(NotesAgendaCommands, AnEmptyAgendaEmptiesTheListAndRecordsNoCalendars) {
  call("app_set_agenda", agenda_args("[" + std::string(kEvent) + "}]", "3"));
  // An empty list is a real update and not a request to leave things alone: the earlier event and
  // the count of 3 must both go.
  EXPECT_EQ(call("app_set_agenda", agenda_args("[]", "0")), nullptr);
  EXPECT_TRUE(agenda()->events.empty());
  EXPECT_EQ(agenda()->calendars, 0u);
}

}  // namespace
}  // namespace velmor::app
