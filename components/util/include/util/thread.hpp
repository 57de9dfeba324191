// Threads with names, explicit stack sizes and a stop token.
//
// Linux keeps only 15 bytes of a thread's name; the full name lives in our own
// thread-local so logs and panic records show it whole.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "util/clock.hpp"
#include "util/result.hpp"

namespace velmor {

namespace detail {
struct ThreadExit;
}

struct ThreadOptions {
  std::optional<std::string> name;  // absent: an unnamed thread ("?" in panic records)
  size_t stack_size = 0;            // 0: the system's default
};

// A joinable thread that asks its body to stop and joins when destroyed, like
// std::jthread. The body runs inside the panic guard (panic.hpp): an exception
// that escapes it writes the panic record and ends this thread only.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // Starts a thread; fails with the system's reason (e.g. out of resources).
  static Result<Thread> spawn(ThreadOptions options, std::function<void(std::stop_token)> body);

  bool joinable() const { return handle_ != 0; }
  void request_stop() { stop_.request_stop(); }
  std::stop_source& stop_source() { return stop_; }
  // Joins the thread. Called on the thread itself (its owner went on it),
  // it hands the thread to the process's keeper of late threads instead
  // (late_threads.hpp), which joins it once it has ended.
  void join();
  // Joins the thread when it ends within `limit` (real time); false, and the
  // thread still owned, when it runs on.
  bool join_for(Duration limit);
  // Whether the body has returned and released what it held (the thread
  // may still be unjoined).
  bool ended() const;

 private:
  unsigned long handle_ = 0;  // pthread_t
  std::stop_source stop_{std::nostopstate};
  std::shared_ptr<detail::ThreadExit> exit_;
};

// The full name of the calling thread, if it has one ("main" for the main
// thread once set_main_thread() ran).
std::optional<std::string> current_thread_name();
// Names the calling thread (full name kept; the kernel gets the first 15 bytes).
void set_current_thread_name(const std::string& name);
// Marks the calling thread as the process's main thread.
void set_main_thread();
bool is_main_thread();

}  // namespace velmor
