/*
 * Exercises the shared detection record through the functions that read and change it: the set of
 * active meeting apps, the snooze instant for each app and the hold on the end prompt. The tests
 * change the record under its lock, call the code, and then compare a copy taken with record(). A
 * virtual clock supplies the instants, so the limits can be checked to the nanosecond. The last
 * test covers state that was never managed and state whose lock is poisoned.
 */
#include "app/detect/detect_state.hpp"

#include <gtest/gtest.h>

#include "unit/detect_fixture.hpp"
#include "util/panic.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using testing::DetectionApp;

TEST(DetectState, AMeetingAppIsActiveWhileTheSetHoldsOne) {
  // An application without DetectState: asking whether a meeting app is active answers no here,
  // while snoozing in such an application panics, as the last test shows.
  framework::Context context;
  framework::App bare = framework::Builder().build_headless(std::move(context));
  EXPECT_FALSE(meeting_app_active(bare.handle())) << "detection never set up";

  DetectionApp app;
  EXPECT_FALSE(meeting_app_active(app.handle()));
  // The lock is a temporary that lives until the end of this statement, so the next call can take
  // it again.
  lock_detect_state(app.handle().state<DetectState>())->active_apps.insert("zoom");
  EXPECT_TRUE(meeting_app_active(app.handle()));
  lock_detect_state(app.handle().state<DetectState>())->active_apps.clear();
  EXPECT_FALSE(meeting_app_active(app.handle()));
}

TEST(DetectState, SnoozesAndTheEndHoldAreInForceBeforeTheirInstantOnly) {
  VirtualClock clock;
  DetectionApp app;
  snooze_meeting_app(app.handle(), "zoom", clock);
  clock.advance(1000s);
  snooze_meeting_app(app.handle(), "zoom", clock);  // replaces the first
  // Counted from the second snooze, 1000 seconds after the first; had the first one stayed, the
  // stored instant would be 1000 seconds earlier.
  const Instant until = clock.now() + MEETING_SNOOZE_SECS;
  EXPECT_EQ(app.record().snoozed_until.at("zoom"), until);

  struct Case {
    Duration before_until;
    // The limit itself is already outside: one nanosecond before it the snooze holds, at 0 it is
    // over. A negative value means an instant after the limit.
    bool snoozed;
  } cases[] = {{1799s, true}, {1ns, true}, {0ns, false}, {-1s, false}};
  for (const auto& c : cases) {
    // A copy, so the hold set on it does not reach the application's own record, which the last
    // check of this test needs without a hold.
    DetectRecord record = app.record();
    EXPECT_EQ(record.snoozed("zoom", until - c.before_until), c.snoozed);
    record.end_prompt_quiet_until = until;
    EXPECT_EQ(record.end_prompt_quiet(until - c.before_until), c.snoozed);
  }
  // Ids are the detector's, compared exactly.
  EXPECT_FALSE(app.record().snoozed("Zoom", clock.now()));
  EXPECT_FALSE(app.record().end_prompt_quiet(clock.now()));
}

TEST(DetectState, ARecordingsStopSnoozesEveryActiveAppAndLiftsTheEndHold) {
  VirtualClock clock;
  DetectionApp app;
  {
    // The inner block gives the lock back before the record is used again below; record() takes
    // the same lock.
    auto record = lock_detect_state(app.handle().state<DetectState>());
    record->active_apps = {"zoom", "slack"};
    // Shorter than the snooze set by the stop, so the comparison below shows that an existing
    // entry is overwritten.
    record->snoozed_until["zoom"] = clock.now() + 10s;
    record->end_prompt_quiet_until = clock.now() + END_PROMPT_QUIET_SECS;
  }
  // Through the recording's neighbour hook, as audio_stop calls it.
  const Instant until = clock.now() + kMeetingSnoozeAfterStop;
  snooze_active_meeting_apps(app.handle(), until);
  DetectRecord record = app.record();
  EXPECT_EQ(record.snoozed_until,
            (std::unordered_map<std::string, Instant>{{"zoom", until}, {"slack", until}}));
  EXPECT_FALSE(record.end_prompt_quiet_until);

  // With nothing active nothing is snoozed, and the hold is still lifted.
  DetectionApp idle;
  lock_detect_state(idle.handle().state<DetectState>())->end_prompt_quiet_until = until;
  snooze_active_meeting_apps(idle.handle(), until);
  EXPECT_TRUE(idle.record().snoozed_until.empty());
  EXPECT_FALSE(idle.record().end_prompt_quiet_until);
}

TEST(DetectState, MissingOrPoisonedStateStopsItsUsers) {
  framework::Context context;
  framework::App bare = framework::Builder().build_headless(std::move(context));
  try {
    snooze_meeting_app(bare.handle(), "zoom");
    FAIL() << "no stop";
  } catch (const PanicError& e) {
    EXPECT_STREQ(e.what(),
                 "state() called before manage() for velmor_desktop::detect::DetectState");
  }

  DetectionApp app;
  // The state is managed but its lock is poisoned, and even the query that tolerates missing state
  // must then panic.
  app.handle().state<DetectState>().record.poison();
  EXPECT_THROW(meeting_app_active(app.handle()), PanicError);
}

}  // namespace
}  // namespace velmor::app
