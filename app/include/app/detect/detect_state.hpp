// The shared memory of meeting detection: which meeting applications use a
// microphone now, whose start prompt is snoozed and until when, a generation
// that tells whether that set changed, and the hold on the end prompt.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "framework/app.hpp"
#include "util/clock.hpp"
#include "util/mutex.hpp"

namespace velmor::app {

// How long a dismissed start card, a bot invitation or the end of a recording
// keeps an application's start prompt quiet.
inline constexpr std::chrono::seconds MEETING_SNOOZE_SECS{1800};
// How long keeping the recording from an end card holds further end cards.
inline constexpr std::chrono::seconds END_PROMPT_QUIET_SECS{600};

// Ids are the microphone detector's, compared exactly.
struct DetectRecord {
  std::unordered_set<std::string> active_apps;
  std::unordered_map<std::string, Instant> snoozed_until;
  // Grows by one for every detector report that changed active_apps.
  uint64_t generation = 0;
  std::optional<Instant> end_prompt_quiet_until;

  // Whether a snooze keeps the application's start prompt quiet at `now`
  // (in force before its instant, over from it on).
  bool snoozed(const std::string& app_id, Instant now) const;
  // Whether the end prompt is held at `now`.
  bool end_prompt_quiet(Instant now) const;
};

struct DetectState {
  static constexpr std::string_view kRegistryName = "velmor_desktop::detect::DetectState";
  Mutex<DetectRecord> record;
};

// Locks the record; a lock poisoned by a thread that failed inside it stops
// the caller.
Mutex<DetectRecord>::Guard lock_detect_state(DetectState& state);

// Whether a meeting application is active; false when detection was never
// set up.
bool meeting_app_active(const framework::AppHandle& app);

// Keeps the application's start prompt quiet for MEETING_SNOOZE_SECS from
// now, replacing an earlier snooze.
void snooze_meeting_app(const framework::AppHandle& app, const std::string& app_id,
                        Clock& clock = system_clock());

// The setup hook's step: manages a fresh DetectState (an existing one is
// kept) and lets a recording's stop snooze every active application and lift
// the end-prompt hold (RecordingNeighbours).
void manage_detect_state(const framework::AppHandle& app);

}  // namespace velmor::app
