// Threads that outlived their owner's wait: a stop that could wait no longer
// for what it stopped, a device start past its deadline. Their owner hands
// them here instead of letting them go; the process keeps them until they
// end, and its exit waits for the rest for a bounded time.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "util/clock.hpp"
#include "util/thread.hpp"

namespace velmor {

class LateThreads {
 public:
  LateThreads() = default;
  LateThreads(const LateThreads&) = delete;
  LateThreads& operator=(const LateThreads&) = delete;
  // Whatever still runs is joined: nothing kept is ever left behind.
  ~LateThreads();

  // Keeps `thread` until it has ended; `what` names it. Threads kept
  // earlier that have ended meanwhile are joined now.
  void keep(std::string what, Thread thread);

  // Waits at most `limit` in all for every kept thread to end and joins
  // those that did; answers the names of those still running.
  std::vector<std::string> join_all(Duration limit);

  // The names of the kept threads that have not ended yet.
  std::vector<std::string> running();

 private:
  // With the lock held: joins what has ended.
  void join_ended();

  std::mutex m_;
  std::vector<std::pair<std::string, Thread>> kept_;
};

// The process's one keeper, which the program's exit waits for.
LateThreads& late_threads();

}  // namespace velmor
