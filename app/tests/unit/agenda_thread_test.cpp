// The agenda thread's passes: reminders of events that start soon and the
// automatic join of events that have just started.
#include "app/agenda/agenda_thread.hpp"

#include <gtest/gtest.h>

#include "unit/card_fixture.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using testing::agenda_event;
using testing::CardFixture;

class AgendaThreadTest : public CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    settings([](Settings& s) {
      s.remind_before_mins = 5;
      s.detect_meetings = true;
    });
  }
  void pass() { run_agenda_pass(app(), clock_, env_); }
  // The event starting `in` from now (it ends an hour later).
  Event starting(std::string id, Duration in) {
    Event e = agenda_event(std::move(id), clock_.system_now(), 0s, 3600s);
    e.start += in;
    e.end += in;
    return e;
  }
  void take_pending() { *state().pending_card.lock() = std::nullopt; }
};

TEST_F(AgendaThreadTest, AnEventIsRemindedInsideTheWindowWithItsMinutesRoundedUp) {
  struct Case {
    std::string name;
    Duration in;
    uint32_t remind_before_mins;
    std::optional<uint32_t> minutes;  // nothing: no reminder
  };
  const std::vector<Case> cases = {
      {"4:59 with 5", 4min + 59s, 5, 5u},
      {"5:00 with 5", 5min, 5, 5u},
      {"5:01 with 5", 5min + 1s, 5, std::nullopt},
      {"30 s", 30s, 5, 1u},
      {"0.4 s ago", -400ms, 5, 1u},
      {"1.2 s ago", -1200ms, 5, std::nullopt},
      {"m = 0", 30s, 0, std::nullopt},
      {"61 s with 1", 61s, 1, std::nullopt},
      {"60.9 s with 1", 60'900ms, 1, 1u},
  };
  for (const auto& c : cases) {
    SetUp();
    settings([&](Settings& s) { s.remind_before_mins = c.remind_before_mins; });
    Event e = starting("e", c.in);
    e.platform_label = "Zoom";
    e.prep = PrepLine{"Agenda", "/prep/e"};
    agenda()->events = {e};
    pass();
    if (!c.minutes) {
      EXPECT_FALSE(pending()) << c.name;
      TearDown();
      continue;
    }
    ASSERT_TRUE(pending()) << c.name;
    const PromptCard card = *pending();
    EXPECT_EQ(card.kind, "soon") << c.name;
    EXPECT_EQ(card.n, *c.minutes) << c.name;
    EXPECT_EQ(card.app_name, "Zoom");
    EXPECT_EQ(card.subject, "Event e");
    EXPECT_EQ(card.event_id, "e");
    EXPECT_EQ(card.prep, e.prep);
    EXPECT_EQ(card.app_id, "");
    TearDown();
  }
}

TEST_F(AgendaThreadTest, OneReminderPerPassAndNoneWhileACardIsPending) {
  agenda()->events = {starting("a", 60s), starting("b", 90s)};
  pass();
  EXPECT_EQ(pending()->event_id, "a");
  pass();  // "a"'s card is still pending
  EXPECT_EQ(pending()->event_id, "a");
  take_pending();
  pass();
  EXPECT_EQ(pending()->event_id, "b");
  take_pending();
  pass();
  EXPECT_FALSE(pending());
  // The page sends the agenda again: still reminded once.
  agenda()->events = {starting("a", 60s), starting("b", 90s)};
  pass();
  EXPECT_FALSE(pending());
  EXPECT_EQ(popups_->shown().size(), 2u);
}

TEST_F(AgendaThreadTest, AReminderHeldBackByARecordingOrDetectionOffIsNeverGiven) {
  agenda()->events = {starting("a", 60s), starting("b", 60s)};
  record();
  pass();
  *state().recording.lock() = nullptr;
  settings([](Settings& s) { s.detect_meetings = false; });
  pass();
  settings([](Settings& s) { s.detect_meetings = true; });
  pass();
  EXPECT_FALSE(pending());
  EXPECT_EQ(agenda()->reminded_ids, (std::set<std::string>{"a", "b"}));
}

TEST_F(AgendaThreadTest, EventsWithTheBotAreNeverRemindedNorJoined) {
  settings([](Settings& s) { s.auto_join = true; });
  Event soon = starting("soon", 60s);
  soon.bot = true;
  Event started = starting("started", -30s);
  started.bot = true;
  agenda()->events = {soon, started};
  pass();
  EXPECT_FALSE(pending());
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(agenda()->reminded_ids.empty());
  EXPECT_TRUE(agenda()->joined_ids.empty());
}

TEST_F(AgendaThreadTest, AutoJoinOpensAnEventThatStartedAtMostTwoMinutesAgoOnce) {
  settings([](Settings& s) {
    s.auto_join = true;
    s.remind_before_mins = 0;
  });
  struct Case {
    std::string name;
    Duration ago;
    bool opened;
  };
  const std::vector<Case> cases = {{"90 s ago", 90s, true},
                                   {"120 s ago", 120s, true},
                                   {"121 s ago", 121s, false},
                                   {"in 30 s", -30s, false},
                                   {"0.5 s from now", -500ms, true}};
  for (const auto& c : cases) {
    launcher_->targets.clear();
    *agenda() = Agenda{};
    agenda()->events = {starting("e", -c.ago)};
    pass();
    EXPECT_EQ(opened().size(), c.opened ? 1u : 0u) << c.name;
    pass();
    EXPECT_EQ(opened().size(), c.opened ? 1u : 0u) << c.name << " (second pass)";
  }
}

TEST_F(AgendaThreadTest, AutoJoinRemembersTheEventOnlyWithAutoNotesAndNeverWhileRecording) {
  settings([](Settings& s) { s.auto_join = true; });
  agenda()->events = {starting("a", -10s)};
  record();
  pass();
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(agenda()->joined_ids.empty());

  *state().recording.lock() = nullptr;
  pass();
  EXPECT_EQ(opened(), std::vector<std::string>{"https://zoom.us/j/1234567890?pwd=secret"});
  EXPECT_FALSE(agenda()->joined_event);

  settings([](Settings& s) { s.auto_notes = true; });
  agenda()->events.push_back(starting("b", -10s));
  pass();
  ASSERT_TRUE(agenda()->joined_event);
  EXPECT_EQ(agenda()->joined_event->id, "b");
  EXPECT_EQ(agenda()->joined_until, clock_.now() + 600s);
}

TEST_F(AgendaThreadTest, TheThreadPassesEveryFifteenSeconds) {
  agenda()->events = {starting("a", 60s)};
  auto thread = AgendaThread::start(app(), clock_, env_);
  ASSERT_TRUE(thread);
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  clock_.advance(14s);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(pending());
  clock_.advance(1s);
  EXPECT_TRUE(audio_plugin::testing::eventually([&] { return pending().has_value(); }));
  thread->reset();  // stops and joins
}

}  // namespace
}  // namespace velmor::app
