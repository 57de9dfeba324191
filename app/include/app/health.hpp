// The page's health pings, their answers and the recent reloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "util/clock.hpp"
#include "util/mutex.hpp"

namespace velmor::app {

struct Health {
  static constexpr std::string_view kRegistryName = "velmor_desktop::recovery::Health";

  // The id of the last ping sent (ids count 1, 2, 3, …).
  std::atomic<uint64_t> last_ping_id{0};
  // The highest ping id the page acknowledged; it only grows.
  std::atomic<uint64_t> answered_id{0};
  // When the main window last began a ping attempt.
  Mutex<std::optional<Instant>> last_ping_at;
  // When the main window was last reloaded for an unanswered ping.
  Mutex<std::vector<Instant>> reload_times;
  // Whether a watchdog already waits for the recording to end to check the
  // page afresh (there is at most one such check).
  std::atomic<bool> check_after_recording{false};
};

}  // namespace velmor::app
