// The end of stopped recordings. Once a stop has the capture loop's summary,
// what the recording ran still has to end: the loop's thread, the capture
// stream with its workers and device threads, the device monitor and its
// watcher. Closing devices can take a while, so that wind-down runs on a
// thread of its own and nobody who waits for the summary waits for the
// devices. This owner keeps those threads and joins them: before the next
// recording opens its devices, while quit waits, and at the program's exit.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "util/late_threads.hpp"
#include "util/thread.hpp"

namespace velmor::audio_plugin {

class RecordingWindDowns {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  RecordingWindDowns() = default;
  RecordingWindDowns(const RecordingWindDowns&) = delete;
  RecordingWindDowns& operator=(const RecordingWindDowns&) = delete;
  // Whatever still runs is joined: nothing kept is ever left behind.
  ~RecordingWindDowns();

  // Takes the running wind-down of a recording whose stop began at `since`;
  // wind-downs kept earlier that have ended are joined now.
  void keep(Thread wind_down, TimePoint since);

  // Joins the wind-downs that have ended; whether one still runs within
  // its limit (kRecordingTeardownLimit after its stop).
  bool closing();

  // Joins every wind-down, waiting for each until its limit at most. One
  // still running then is logged ("recording stopped; its devices are still
  // closing") and handed to `late`, which the exit waits for.
  void finish(LateThreads& late);

  // How many wind-downs are kept, ended or not.
  size_t kept();

 private:
  struct Kept {
    Thread thread;
    TimePoint deadline;
  };
  // With the lock held: joins what has ended.
  void join_ended();

  std::mutex m_;
  std::vector<Kept> kept_;
};

// The process's one owner of wind-downs, which the program's exit waits for.
RecordingWindDowns& recording_wind_downs();

}  // namespace velmor::audio_plugin
