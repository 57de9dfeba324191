// How the notification UI thread sleeps: until it is woken (a post), its
// 50 ms tick comes due, or the window system has events.
#pragma once

#include <memory>

#include "util/result.hpp"

namespace velmor::notification {

// Wakes the UI thread from any thread. Wake-ups that arrive before the
// thread waits are kept, never lost.
class Wakeup {
 public:
  static Result<std::shared_ptr<Wakeup>> create();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void wake();
  // Clears what was signalled (UI thread).
  void consume();
  int fd() const { return fd_; }

 private:
  explicit Wakeup(int fd) : fd_(fd) {}
  int fd_;
};

// A periodic tick, armed only while there are pop-ups to tick.
class Ticker {
 public:
  static Result<std::unique_ptr<Ticker>> create();
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  void set_running(bool running);
  bool running() const { return running_; }
  void consume();
  int fd() const { return fd_; }

 private:
  explicit Ticker(int fd) : fd_(fd) {}
  int fd_;
  bool running_ = false;
};

struct WaitResult {
  bool woken = false;
  bool ticked = false;
  bool window_events = false;
};

// Blocks until one of the three has something (`connection_fd` < 0: none).
WaitResult wait_for_work(const Wakeup& wakeup, const Ticker& ticker, int connection_fd);

}  // namespace velmor::notification
