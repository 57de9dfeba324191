// The end of stopped recordings. Once a stop has the capture loop's summary,
// what the recording ran still has to end: the loop's thread, the capture
// stream with its workers and device threads, the device monitor and its
// watcher. Closing devices can take a while, so that wind-down runs on a
// thread of its own ("velmor-capture-stop") and nobody who waits for the
// summary waits for the devices. This owner starts those threads and joins
// each once it has ended, on a thread of its own ("velmor-rec-joiner"),
// so that neither the next recording (which may open its devices while the
// earlier ones still close) nor anything on the event loop waits for them.
// A wind-down still running at its limit (kRecordingTeardownLimit after its
// stop began) is logged ("recording stopped; its devices are still
// closing") and handed to the keeper of late threads, which the exit waits
// for. The owner's thread runs from the first stop until the exit's wait
// (finish) ends it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "util/late_threads.hpp"
#include "util/thread.hpp"

namespace velmor::audio_plugin {

class RecordingWindDowns {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Wind-downs past their limit go to `late`, which outlives this owner.
  explicit RecordingWindDowns(LateThreads& late);
  RecordingWindDowns(const RecordingWindDowns&) = delete;
  RecordingWindDowns& operator=(const RecordingWindDowns&) = delete;
  // Its own thread stops, and whatever it still keeps is joined, however
  // long that takes: nothing kept is ever left behind.
  ~RecordingWindDowns();

  // Runs `wind_down` for a recording whose stop began at `since` on a
  // thread of its own, which this owner keeps and joins; when no thread can
  // be started it runs here.
  void run(std::function<void()> wind_down, TimePoint since);

  // Whether a wind-down still runs within its limit.
  bool closing();

  // The exit's wait: stops this owner's own thread and waits, on the
  // calling thread, until every wind-down has been joined or, at its limit,
  // handed to the keeper. A later run() starts the owner's thread again.
  void finish();

  // How many wind-downs are kept, ended or not.
  size_t kept();

 private:
  // What the wind-down threads share with their owner, also once they have
  // outlived it in the keeper's hands: the lock, and the count of changes
  // (a wind-down kept or done) that wakes whoever waits on it.
  struct Shared {
    std::mutex m;
    std::condition_variable_any cv;
    uint64_t changes = 0;
  };
  struct Kept {
    Thread thread;
    TimePoint deadline;
    // Set, under the lock, once the wind-down and what it held are gone.
    std::shared_ptr<bool> done;
  };

  // With the lock held: joins the wind-downs that are done and hands those
  // past their limit to the keeper.
  void settle();
  // With the lock held: waits for a change, the next limit, or `stop`.
  void wait_for_change(std::unique_lock<std::mutex>& lock, std::stop_token stop);
  // The body of the owner's own thread.
  void join_until_stopped(std::stop_token stop);
  void stop_joiner();

  LateThreads& late_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  // Guarded by shared_->m.
  std::vector<Kept> kept_;
  Thread joiner_;
};

// The process's one owner of wind-downs, which the program's exit waits for.
RecordingWindDowns& recording_wind_downs();

}  // namespace velmor::audio_plugin
