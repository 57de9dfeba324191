// The threads that own a capture device (microphone stream, loopback
// capture). They are unnamed, have an explicit stack and are joined by their
// owner, with the outcome of their body; one that its owner cannot wait for
// goes to the process's keeper of late threads.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "util/late_threads.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"

namespace velmor::audio {

inline constexpr size_t kCaptureThreadStack = 2 * 1024 * 1024;

class CaptureThread {
 public:
  CaptureThread() = default;
  CaptureThread(CaptureThread&&) noexcept = default;
  CaptureThread& operator=(CaptureThread&& other) noexcept;
  // Waits for the thread, as join_capture_thread does, dropping the outcome.
  ~CaptureThread();

  // Starts `body` on a new unnamed thread with a 2 MiB stack. A failure that
  // escapes the body is reported through the panic hook and kept for the join.
  static Result<CaptureThread> spawn(std::function<void()> body);

  bool joinable() const { return thread_.joinable(); }
  // Hands the running thread to `keeper`, which joins it once it has ended;
  // `what` names it there.
  void hand_over(LateThreads& keeper, std::string what) &&;

 private:
  friend std::optional<std::exception_ptr> join_capture_thread(CaptureThread thread);
  struct Outcome;
  Thread thread_;
  std::shared_ptr<Outcome> outcome_;
};

// Waits, without a time limit, for the thread to end. Answers the failure that
// escaped its body, or nothing when it ended normally.
std::optional<std::exception_ptr> join_capture_thread(CaptureThread thread);

}  // namespace velmor::audio
