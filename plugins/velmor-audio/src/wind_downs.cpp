#include "velmor-audio/wind_downs.hpp"

#include <algorithm>
#include <utility>

#include "util/log.hpp"
#include "velmor-audio/active_recording.hpp"
#include "velmor-audio/constants.hpp"

namespace velmor::audio_plugin {

RecordingWindDowns::~RecordingWindDowns() {
  std::vector<Kept> kept;
  {
    std::lock_guard lock(m_);
    kept.swap(kept_);
  }
  for (auto& k : kept) k.thread.join();
}

void RecordingWindDowns::join_ended() {
  std::erase_if(kept_, [](Kept& k) {
    if (!k.thread.ended()) return false;
    k.thread.join();
    return true;
  });
}

void RecordingWindDowns::keep(Thread wind_down, TimePoint since) {
  std::lock_guard lock(m_);
  join_ended();
  if (wind_down.joinable()) {
    kept_.push_back(Kept{std::move(wind_down), since + kRecordingTeardownLimit});
  }
}

bool RecordingWindDowns::closing() {
  std::lock_guard lock(m_);
  join_ended();
  const auto now = std::chrono::steady_clock::now();
  return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.deadline > now; });
}

void RecordingWindDowns::finish(LateThreads& late) {
  // Taken out so that a stop on another thread can hand over its wind-down
  // while this one waits.
  std::vector<Kept> waiting;
  {
    std::lock_guard lock(m_);
    waiting.swap(kept_);
  }
  for (auto& k : waiting) {
    const auto left = std::max(k.deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    if (k.thread.join_for(std::chrono::duration_cast<Duration>(left))) continue;
    log::warn(kLogTarget, "recording stopped; its devices are still closing",
              {log::f("waited_ms", kRecordingTeardownLimit.count())});
    late.keep("recording teardown", std::move(k.thread));
  }
}

size_t RecordingWindDowns::kept() {
  std::lock_guard lock(m_);
  return kept_.size();
}

RecordingWindDowns& recording_wind_downs() {
  // Never destroyed: a recording stopped at the very end of the process must
  // not meet an owner that is already gone.
  static RecordingWindDowns* owner = new RecordingWindDowns();
  return *owner;
}

}  // namespace velmor::audio_plugin
