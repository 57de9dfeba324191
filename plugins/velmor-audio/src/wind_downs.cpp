#include "velmor-audio/wind_downs.hpp"

#include <algorithm>
#include <utility>

#include "util/log.hpp"
#include "velmor-audio/active_recording.hpp"
#include "velmor-audio/constants.hpp"

namespace velmor::audio_plugin {

namespace {

constexpr const char* kWindDownThread = "velmor-capture-stop";
constexpr const char* kJoinerThread = "velmor-rec-joiner";

}  // namespace

RecordingWindDowns::RecordingWindDowns(LateThreads& late) : late_(late) {}

RecordingWindDowns::~RecordingWindDowns() {
  stop_joiner();
  std::vector<Kept> kept;
  {
    std::lock_guard lock(shared_->m);
    kept.swap(kept_);
  }
  for (auto& k : kept) k.thread.join();
}

void RecordingWindDowns::settle() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(kept_, [&](Kept& k) {
    // A done wind-down only has its thread's exit left: the join is brief.
    if (*k.done) {
      k.thread.join();
      return true;
    }
    if (k.deadline > now) return false;
    log::warn(kLogTarget, "recording stopped; its devices are still closing",
              {log::f("waited_ms", kRecordingTeardownLimit.count())});
    late_.keep("recording teardown", std::move(k.thread));
    return true;
  });
}

void RecordingWindDowns::wait_for_change(std::unique_lock<std::mutex>& lock, std::stop_token stop) {
  const uint64_t seen = shared_->changes;
  const auto changed = [&] { return shared_->changes != seen; };
  if (kept_.empty()) {
    shared_->cv.wait(lock, stop, changed);
    return;
  }
  const auto next = std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
                      return a.deadline < b.deadline;
                    })->deadline;
  shared_->cv.wait_until(lock, stop, next, changed);
}

void RecordingWindDowns::join_until_stopped(std::stop_token stop) {
  std::unique_lock lock(shared_->m);
  while (!stop.stop_requested()) {
    settle();
    wait_for_change(lock, stop);
  }
}

void RecordingWindDowns::stop_joiner() {
  Thread joiner;
  {
    std::lock_guard lock(shared_->m);
    joiner = std::move(joiner_);
  }
  joiner.request_stop();
  joiner.join();
}

void RecordingWindDowns::run(std::function<void()> wind_down, TimePoint since) {
  // Shared with the thread, so that it is still here to run when no thread
  // can be started.
  auto work = std::make_shared<std::function<void()>>(std::move(wind_down));
  auto done = std::make_shared<bool>(false);
  auto thread =
      Thread::spawn({kWindDownThread, 0}, [work, done, shared = shared_](std::stop_token) {
        (*work)();
        // What the wind-down held goes before it counts as done.
        *work = nullptr;
        {
          std::lock_guard lock(shared->m);
          *done = true;
          ++shared->changes;
        }
        shared->cv.notify_all();
      });
  if (!thread) {
    (*work)();
    return;
  }
  {
    std::lock_guard lock(shared_->m);
    kept_.push_back(Kept{std::move(*thread), since + kRecordingTeardownLimit, done});
    ++shared_->changes;
    if (!joiner_.joinable()) {
      auto joiner = Thread::spawn({kJoinerThread, 0},
                                  [this](std::stop_token stop) { join_until_stopped(stop); });
      if (joiner) {
        joiner_ = std::move(*joiner);
      } else {
        // What is kept waits for the next stop, a quit's look or the exit.
        log::warn(kLogTarget, "the joiner of stopped recordings did not start",
                  {log::f("error", joiner.error().text)});
      }
    }
  }
  shared_->cv.notify_all();
}

bool RecordingWindDowns::closing() {
  std::lock_guard lock(shared_->m);
  settle();
  return !kept_.empty();
}

void RecordingWindDowns::finish() {
  stop_joiner();
  std::unique_lock lock(shared_->m);
  for (;;) {
    settle();
    if (kept_.empty()) return;
    wait_for_change(lock, {});
  }
}

size_t RecordingWindDowns::kept() {
  std::lock_guard lock(shared_->m);
  return kept_.size();
}

RecordingWindDowns& recording_wind_downs() {
  // Never destroyed: a recording stopped at the very end of the process must
  // not meet an owner that is already gone.
  static RecordingWindDowns* owner = new RecordingWindDowns(velmor::late_threads());
  return *owner;
}

}  // namespace velmor::audio_plugin
