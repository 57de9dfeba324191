/*
 * Runs a body on its own thread and records the exception that ends it in an Outcome shared by
 * thread and handle, which join_capture_thread reads after joining.
 */
#include "audio-actual/capture_thread.hpp"

#include "util/panic.hpp"

namespace velmor::audio {

struct CaptureThread::Outcome {
  std::exception_ptr failure;  // written by the thread before it ends
};

CaptureThread::~CaptureThread() {
  thread_.join();
}

CaptureThread& CaptureThread::operator=(CaptureThread&& other) noexcept {
  if (this != &other) {
    // The thread held so far must end before its handle is replaced, so assignment can block.
    thread_.join();
    thread_ = std::move(other.thread_);
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

Result<CaptureThread> CaptureThread::spawn(std::function<void()> body) {
  CaptureThread t;
  t.outcome_ = std::make_shared<Outcome>();
  // The closure holds its own reference to the outcome, so the thread can still write to it after
  // the handle is gone.
  auto thread = Thread::spawn({std::nullopt, kCaptureThreadStack},
                              [outcome = t.outcome_, body = std::move(body)](std::stop_token) {
                                try {
                                  body();
                                } catch (...) {
                                  outcome->failure = std::current_exception();
                                  throw;  // the thread guard reports it through the panic hook
                                }
                              });
  if (!thread) return fail(thread.error());
  t.thread_ = std::move(*thread);
  return t;
}

void CaptureThread::hand_over(LateThreads& keeper, std::string what) && {
  keeper.keep(std::move(what), std::move(thread_));
}

std::optional<std::exception_ptr> join_capture_thread(CaptureThread thread) {
  thread.thread_.join();
  // Read only after the join, which makes the thread's write visible without a lock.
  if (thread.outcome_ && thread.outcome_->failure) return thread.outcome_->failure;
  return std::nullopt;
}

}  // namespace velmor::audio
