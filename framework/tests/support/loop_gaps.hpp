// How long the event loop went without turning, for tests and benchmarks
// that must show work kept off the loop.
#pragma once

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

namespace velmor::testing {

// Measured by a timer that asks to run every 5 ms. What counts is the time
// the loop spent on its own work or waiting for something: the time the
// kernel kept the thread waiting for a processor (a loaded machine) is left
// out, as the thread's scheduler statistics tell it. Create it on the
// thread that runs the loop.
class LoopGaps {
 public:
  LoopGaps() : stats_("/proc/self/task/" + std::to_string(::gettid()) + "/schedstat") {
    timer_ = g_timeout_add(5, on_tick, this);
  }
  ~LoopGaps() { g_source_remove(timer_); }
  LoopGaps(const LoopGaps&) = delete;
  LoopGaps& operator=(const LoopGaps&) = delete;

  // Measures from now on.
  void restart() {
    last_ = now();
    longest_ = {};
  }
  std::chrono::nanoseconds longest() { return std::max(longest_, now() - last_); }

 private:
  // Wall-clock time less the time spent waiting for a processor.
  std::chrono::nanoseconds now() {
    std::ifstream stats(stats_);
    long long on_cpu = 0, waiting = 0;
    stats >> on_cpu >> waiting;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()) -
           std::chrono::nanoseconds(waiting);
  }

  static gboolean on_tick(gpointer self) {
    auto* gaps = static_cast<LoopGaps*>(self);
    const auto now = gaps->now();
    gaps->longest_ = std::max(gaps->longest_, now - gaps->last_);
    gaps->last_ = now;
    return G_SOURCE_CONTINUE;
  }

  std::string stats_;
  guint timer_ = 0;
  std::chrono::nanoseconds last_{};
  std::chrono::nanoseconds longest_{};
};

}  // namespace velmor::testing
