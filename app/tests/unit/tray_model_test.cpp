// The tray's menu rows, title, labels and picture choice, computed from
// snapshots of the state (no tray, no clock).
#include "app/tray/tray_model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmor::app::tray {
namespace {

using namespace std::chrono_literals;
using framework::TrayMenu;

// 2026-03-10 (a Tuesday) 12:00:00 UTC.
const SystemTime kNow =
    SystemTime(std::chrono::sys_days(std::chrono::year(2026) / std::chrono::March / 10)) + 12h;

// A fixed zone two hours east of UTC.
UtcOffsetAt plus_two() {
  // The offset ignores the instant it is given, so no daylight saving change can shift an expected
  // label.
  return [](SystemTime) { return std::chrono::seconds(2h); };
}

// A negative from_now gives an event that has already begun. The end is counted from the start,
// not from kNow: -5min with the default length leaves 25 minutes to run.
Event event(std::string id, std::string name, Duration from_now, Duration length = 30min) {
  Event e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.start = kNow + from_now;
  e.end = e.start + length;
  return e;
}

// "id[!]" per row ("!" marks a disabled row), "-" for a separator.
std::vector<std::string> rows(const TrayMenu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) {
    if (item.kind == framework::TrayMenuItem::Kind::Separator) {
      out.push_back("-");
    } else {
      out.push_back(item.id + (item.enabled ? "" : "!"));
    }
  }
  return out;
}

// The result refers into the menu, so a menu passed as a temporary lasts only for the full
// expression that uses it. A missing row throws with its id, which tells more than a comparison
// against some placeholder row.
const framework::TrayMenuItem& row(const TrayMenu& menu, std::string_view id) {
  for (const auto& item : menu) {
    if (item.id == id) return item;
  }
  throw std::runtime_error("no row " + std::string(id));
}

// The common starting point at the fixed kNow; each test then changes the fields it is about.
MenuSnapshot snapshot() {
  MenuSnapshot s;
  s.language = "en";
  s.now = kNow;
  return s;
}

// Pins the order of the rows as well as their presence. The calendar count has three outcomes:
// unknown (nullopt) and two connected both leave the "calendar" row out, while a known zero shows
// it between separators. With events listed, the "upcoming" block takes that place even at zero
// calendars. A ready note goes above everything else with its own separator, and "status" and
// "stop" replace "record" during a recording.
TEST(TrayMenu, RowsWhileIdleAndWhileRecordingWithTheirCalendarRows) {
  struct Case {
    const char* what;
    bool recording;
    bool ready_note;
    size_t events;
    std::optional<uint32_t> calendars;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"idle, nothing reported",
       false,
       false,
       0,
       std::nullopt,
       {"record", "open", "-", "settings", "logs", "-", "quit"}},
      {"recording, no agenda, no calendars",
       true,
       false,
       0,
       std::nullopt,
       {"status!", "stop", "open", "-", "settings", "logs", "-", "quit"}},
      {"no calendar connected",
       false,
       false,
       0,
       0u,
       {"record", "open", "-", "calendar", "-", "settings", "logs", "-", "quit"}},
      {"two calendars, nothing upcoming",
       false,
       false,
       0,
       2u,
       {"record", "open", "-", "settings", "logs", "-", "quit"}},
      {"events hide the calendar row",
       true,
       true,
       2,
       0u,
       {"note_ready", "-", "status!", "stop", "open", "-", "upcoming!", "event:e0", "event:e1", "-",
        "settings", "logs", "-", "quit"}},
  };
  for (const auto& c : cases) {
    MenuSnapshot s = snapshot();
    s.recording = c.recording;
    if (c.recording) s.elapsed = "1:01";
    if (c.ready_note) s.ready_note = ReadyNote{"Weekly sync", "/notes/1"};
    for (size_t i = 0; i < c.events; ++i) {
      // Starts are an hour apart, e0 at 13:00 and e1 at 14:00 UTC, and the ids come back in the
      // rows as "event:e0" and "event:e1".
      s.upcoming.push_back(event("e" + std::to_string(i), "Event", 1h + i * 1h));
    }
    s.calendars = c.calendars;
    EXPECT_EQ(rows(tray_menu(s, plus_two())), c.rows) << c.what;
  }
}

TEST(TrayMenu, TextsAndAcceleratorsOfTheRows) {
  MenuSnapshot s = snapshot();
  s.recording = true;
  s.elapsed = "59:59";
  // Exactly 40 characters is the longest title shown whole, so no ellipsis is expected for it.
  s.ready_note = ReadyNote{std::string(40, 'a'), "/notes/1"};
  TrayMenu menu = tray_menu(s, plus_two());
  EXPECT_EQ(row(menu, "status").text, "\u25cf Taking notes \u00b7 59:59");
  EXPECT_EQ(row(menu, "stop").accelerator, "Ctrl+Alt+N");
  EXPECT_EQ(row(menu, "settings").accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(row(menu, "quit").accelerator, "CmdOrCtrl+Q");
  EXPECT_EQ(row(menu, "open").accelerator, std::nullopt);
  EXPECT_EQ(row(menu, "note_ready").text, "Summary ready \u2014 " + std::string(40, 'a'));

  // 41 code points of a multi-byte script: the first 40 and "…".
  std::string long_title;
  // Each é takes two bytes in UTF-8, so the title has 82 bytes and the 80 kept below are 40 whole
  // letters. A limit counted in bytes would cut after 20 letters.
  for (int i = 0; i < 41; ++i) long_title += "\u00e9";
  s.ready_note->title = long_title;
  // A recording without an elapsed time keeps its status row, with the text ending after the dot.
  s.elapsed.reset();
  menu = tray_menu(s, plus_two());
  EXPECT_EQ(row(menu, "note_ready").text,
            "Summary ready \u2014 " + long_title.substr(0, 80) + "\u2026");
  EXPECT_EQ(row(menu, "status").text, "\u25cf Taking notes \u00b7 ");

  s.language = "ja";
  // The "record" row exists only while idle, so the recording has to end before its Japanese text
  // can be looked up.
  s.recording = false;
  EXPECT_EQ(row(tray_menu(s, plus_two()), "record").text, "メモを取る");
}

TEST(TrayMenu, ElapsedTimes) {
  // Minutes stay unpadded until there is an hour in front of them: 61 s is "1:01", but 36061 s,
  // which is 10 h and 61 s, is "10:01:01". The pairs 59/60 and 3599/3600 sit on both sides of each
  // carry.
  const std::pair<int, std::string> cases[] = {
      {0, "0:00"},     {59, "0:59"},      {60, "1:00"},       {61, "1:01"},
      {3599, "59:59"}, {3600, "1:00:00"}, {36061, "10:01:01"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(elapsed_text(std::chrono::seconds(s)), text) << s;
}

// Whether a label carries a weekday depends on the local date, not on the distance in hours. 19 h
// 5 min from now is 07:05 UTC, so 09:05 on Wednesday locally. 10 h 1 min from now is 22:01 UTC,
// still Tuesday there, but 00:01 on Wednesday in the test's zone.
TEST(TrayMenu, EventLabelsInAFixedTimeZone) {
  struct Case {
    const char* what;
    Duration from_now;
    std::string language;
    bool bot;
    std::string label;
  };
  // Local time is 14:00 on Tuesday; local midnight is 10:00 UTC.
  const std::vector<Case> cases = {
      {"later today", 1h + 5min, "en", false, "15:05  Standup"},
      {"tomorrow", 19h + 5min, "en", false, "Wed 09:05  Standup"},
      {"tomorrow in Japanese", 19h + 5min, "ja", false, "水 09:05  Standup"},
      {"tomorrow in Vietnamese", 19h + 5min, "vi", false, "T4 09:05  Standup"},
      {"a longer language tag is not a code", 19h + 5min, "zh-CN", false, "Wed 09:05  Standup"},
      {"after local midnight counts as the next day", 10h + 1min, "en", false,
       "Wed 00:01  Standup"},
      {"begun and still running", -(2h + 30min), "en", false, "\u2022  Standup"},
      {"the bot goes", 1h, "en", true, "15:00  Standup \u00b7 Velmor bot joining"},
  };
  for (const auto& c : cases) {
    // Four hours long, so that the event begun 2 h 30 min ago still has 1 h 30 min to run and gets
    // the bullet instead of a time.
    Event e = event("e", "Standup", c.from_now, 4h);
    e.bot = c.bot;
    EXPECT_EQ(agenda_event_label(e, c.language, kNow, plus_two()), c.label) << c.what;
  }
  // The limit of 48 applies to the name alone; the time in front of it is not counted.
  Event named = event("e", std::string(49, 'x'), 1h);
  EXPECT_EQ(agenda_event_label(named, "en", kNow, plus_two()),
            "15:00  " + std::string(48, 'x') + "\u2026");
}

// Part minutes count as whole ones: 4 min 10 s reads as 5 min. The rounding may reach the next
// unit, so 59 min 59 s becomes 60 min and is written as "1 h 0 min". Once an event runs, the time
// to its end is shown: the offsite began an hour ago and lasts 3 h 5 min, which leaves 2 h 5 min.
TEST(TrayTitle, CountdownsRoundMinutesUpAsThePopUpsDo) {
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"nothing upcoming", {}, ""},
      {"in 30 s", {event("a", "Standup", 30s)}, "Standup \u2022 in 1 min"},
      {"in 60 s is one minute away", {event("a", "Standup", 60s)}, "Standup \u2022 in 1 min"},
      {"in 61 s", {event("a", "Standup", 61s)}, "Standup \u2022 in 2 min"},
      {"in 4 min 10 s", {event("a", "Standup", 4min + 10s)}, "Standup \u2022 in 5 min"},
      {"in 59 min", {event("a", "Standup", 59min)}, "Standup \u2022 in 59 min"},
      {"in 59 min 59 s", {event("a", "Standup", 59min + 59s)}, "Standup \u2022 in 1 h 0 min"},
      {"an hour away or more", {event("a", "Standup", 60min)}, ""},
      {"running, ends in 2 h 5 min",
       {event("a", "Offsite", -1h, 3h + 5min)},
       "Offsite \u2022 2 h 5 min left"},
      {"a running event wins over a later one in the list",
       {event("a", "Soon", 5min), event("b", "Now", -5min)},
       "Now \u2022 25 min left"},
      {"the name is cut at 22",
       {event("a", std::string(23, 'n'), 10min)},
       std::string(22, 'n') + "\u2026 \u2022 in 10 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(countdown_title("en", c.events, kNow), c.title) << c.what;
  // Word order comes from the translation: Korean puts its word for "in" after the time.
  EXPECT_EQ(countdown_title("ko", {event("a", "Standup", 30s)}, kNow), "Standup \u2022 1분 후");
}

TEST(TrayPicture, ChoiceAndVisibilityMatrices) {
  // Without a recording the two other flags have no effect; during one, either of them alone is
  // enough for the warning picture.
  EXPECT_EQ(picture_kind(false, true, true), PictureKind::Idle);
  EXPECT_EQ(picture_kind(true, false, false), PictureKind::Recording);
  EXPECT_EQ(picture_kind(true, true, false), PictureKind::Warning);
  EXPECT_EQ(picture_kind(true, false, true), PictureKind::Warning);

  struct Case {
    bool show_tray, show_in_dock, recording, visible;
  };
  // The icon is hidden in just one of these cases: tray switch off, dock switch on, nothing
  // recording. A recording brings it back, and so does turning the dock switch off as well.
  const Case cases[] = {{true, true, false, true},   {true, false, false, true},
                        {false, true, false, false}, {false, true, true, true},
                        {false, false, false, true}, {false, false, true, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(icon_visible(c.show_tray, c.show_in_dock, c.recording), c.visible)
        << c.show_tray << c.show_in_dock << c.recording;
  }
}

}  // namespace
}  // namespace velmor::app::tray
