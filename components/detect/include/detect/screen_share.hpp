// Following a screen shared in a meeting window: each call scans the meeting
// windows, follows the one in which somebody presents, captures it, and
// hands over its picture only once it has settled and differs from every
// picture handed over before.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "detect/meeting_windows.hpp"
#include "detect/window_capture.hpp"
#include "util/mutex.hpp"
#include "util/result.hpp"

namespace velmor::detect {

inline constexpr size_t SAMPLER_HISTORY_MAX = 200;

// What one capture leaves for the next.
struct SamplerState {
  std::optional<MeetingWindow> target;  // the sharing window being followed
  std::optional<Sample> last_sample;    // of the previous capture, handed over or not
  std::deque<Sample> history;           // of the pictures handed over, oldest first
};
using Sampler = Mutex<SamplerState>;

// The answer of one call.
struct ShareCapture {
  std::string status;  // "sharing" or "none"
  std::optional<std::string> app;
  std::optional<std::string> jpeg;  // Base64 of the JPEG bytes
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ShareCapture&) const = default;
};

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// The picture is still moving: the mean byte difference from the previous
// sample is above 2 %.
bool sample_changed(const std::optional<Sample>& last, const Sample& sample);
// The picture matches one in the history over the sample's inner region.
bool same_picture(const Sample& a, const Sample& b);
bool is_new_picture(const std::deque<Sample>& history, const Sample& sample);

struct CandidateRating {
  bool title_matches = false;
  uint64_t area = 0;
  WindowHandle window = 0;
};
CandidateRating rate_meeting_window_candidate(WindowCapture& windows,
                                              const std::optional<std::string>& title,
                                              WindowHandle window);

// One call: holds the sampler's lock throughout, so calls run one after the
// other. Fails with the texts of its steps ("meeting window not found", …).
Result<ShareCapture> capture_meeting_window(Sampler& sampler, bool reset,
                                            MeetingWindowScanner& scanner, WindowCapture& windows);

}  // namespace velmor::detect
