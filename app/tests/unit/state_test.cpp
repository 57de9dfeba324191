/*
 * Exercises the shared application state through its locks and clocks. A recording counts as
 * running while the slot holds one and its lock is not poisoned; the other parts, taken with
 * lock_part, stop the program with a PanicError instead. Elapsed time is measured with a
 * VirtualClock, so every expected number is exact, and the last test looks up a type in a registry
 * that holds another.
 */
#include "app/state.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/agenda_state.hpp"
#include "framework/state.hpp"
#include "util/clock.hpp"
#include "util/thread.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

// A recording as the slot keeps it, without a capture behind it.
std::unique_ptr<audio_plugin::ActiveRecording> stored_recording(uint64_t started_ms = 1) {
  return std::make_unique<audio_plugin::ActiveRecording>(
      "Test Mic", audio_plugin::RecordingStart{started_ms, Instant{}});
}

TEST(AppStateRecording, IsRecordingFollowsTheSlotOnEveryThread) {
  AppState state;
  EXPECT_FALSE(is_recording(state));

  *state.recording.lock() = stored_recording(0);
  bool seen_elsewhere = false;
  // Joining before the checks below makes the write to the plain bool visible here without an
  // atomic.
  std::thread([&] { seen_elsewhere = is_recording(state); }).join();
  EXPECT_TRUE(is_recording(state));
  EXPECT_TRUE(seen_elsewhere);

  state.recording.lock()->reset();
  EXPECT_FALSE(is_recording(state));
}

TEST(AppStateRecording, AThreadFailingWithTheLockHeldMakesIsRecordingFalse) {
  AppState state;
  *state.recording.lock() = stored_recording(0);
  ASSERT_TRUE(is_recording(state));

  // The panic unwinds with the slot guard still in scope, and that poisons the lock; the join
  // ensures this has happened before the checks.
  auto worker = Thread::spawn({"recording-holder"}, [&](std::stop_token) {
    auto slot = state.recording.lock();
    panic("failed while holding the recording");
  });
  ASSERT_TRUE(worker);
  worker->join();

  EXPECT_TRUE(state.recording.is_poisoned());
  EXPECT_FALSE(is_recording(state)) << "a recording is stored, but the lock is poisoned";
  EXPECT_FALSE(is_recording(state)) << "and stays so";
}

TEST(AppStateRecording, ElapsedTimeUsesTheWallClockAndNeverWrapsBack) {
  VirtualClock clock;
  clock.set_system_time(SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
  audio_plugin::ActiveRecording recording("Test Mic", {1'700'000'000'000 - 1'500, Instant{}});
  EXPECT_EQ(elapsed_ms_since_start(recording, clock), 1'500u);

  clock.advance(2'345'678us);
  // 2,345,678 µs adds 2,345 ms; the remaining 678 µs are dropped.
  EXPECT_EQ(elapsed_ms_since_start(recording, clock), 1'500u + 2'345u) << "truncated to ms";

  // Now lies 3,598,500 ms before the start, which an unsigned difference would turn into a huge
  // value.
  clock.set_system_time(SystemTime(std::chrono::milliseconds(1'700'000'000'000)) - 1h);
  EXPECT_EQ(elapsed_ms_since_start(recording, clock), 0u) << "clock set back an hour";

  clock.set_system_time(SystemTime(-5s));
  EXPECT_EQ(elapsed_ms_since_start(recording, clock), 0u) << "clock before the epoch";
}

TEST(AppStateParts, PoisonedPartsOtherThanTheRecordingAreFatal) {
  AppState state;
  state.settings_path.poison();
  EXPECT_THROW(lock_part(state.settings_path, "settings_path"), PanicError);
  try {
    lock_part(state.settings_path, "settings_path");
  } catch (const PanicError& e) {
    EXPECT_STREQ(e.what(), "the settings_path lock of AppState is poisoned");
  }
  // Poison belongs to one part's lock, so its neighbours stay usable.
  EXPECT_NO_THROW(lock_part(state.pending_card, "pending_card"));
}

TEST(AppStateParts, LookingUpAStateNeverManagedNamesIt) {
  framework::StateRegistry states;
  states.manage(std::make_shared<AppState>());
  EXPECT_NO_THROW(states.state<AppState>());
  try {
    states.state<AgendaState>();
    FAIL() << "expected a fatal stop";
  } catch (const PanicError& e) {
    EXPECT_STREQ(e.what(),
                 "state() called before manage() for velmor_desktop::agenda::AgendaState");
  }
}

}  // namespace
}  // namespace velmor::app
