// The stage frame feed: its generation, the window it feeds, the windows the
// page may feed, and the publisher threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "util/mutex.hpp"

namespace velmor::app {

struct Feed {
  static constexpr std::string_view kRegistryName = "velmor_desktop::stage_feed::Feed";

  // A publisher runs while this still holds the value its own start made.
  std::atomic<uint64_t> generation{0};
  Mutex<std::optional<uint32_t>> current;
  // The ids of the window list last given to the page.
  Mutex<std::vector<uint32_t>> offered;

  // A publisher thread and whether its body has returned.
  struct Publisher {
    framework::AppThread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  // Publishers are kept so that none outlives the feed: a stale one ends
  // within one cycle, and the feed's end stops and joins them all. The
  // application's shutdown stops and joins them before that, since a
  // publisher holds the application during a cycle.
  Mutex<std::vector<Publisher>> publishers;

  Feed() = default;
  ~Feed() {
    std::vector<Publisher> running = std::move(*publishers.lock());
    for (auto& p : running) p.thread.request_stop();
    for (auto& p : running) p.thread.join();
  }
};

}  // namespace velmor::app
