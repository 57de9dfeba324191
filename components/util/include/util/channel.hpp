// Channels: the one queue between threads besides the audio rings.
//
// make_channel<T>(capacity) gives a sender and a receiver. Senders can be
// copied (many producers); the receiver is unique. When the last sender is
// gone the receiver sees the channel closed once it is empty; when the
// receiver is gone every send fails. Capacity 0 means unbounded.
//
// A receiver that waits for several things at once (a capture worker: its
// requests, its start-up answer, its source) can instead ask to be woken:
// set_notify registers one callback that every successful send, and the last
// sender going away, calls.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "util/clock.hpp"

namespace velmor {

enum class SendStatus { Ok, Full, Closed };
enum class RecvStatus { Ok, Empty, Timeout, Closed, Stopped };

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelCore {
  std::mutex m;
  std::condition_variable_any not_empty;
  std::condition_variable_any not_full;
  std::deque<T> items;
  size_t capacity = 0;  // 0: unbounded
  size_t senders = 0;
  bool receiver_alive = true;
  // The receiver's wake-up; copied under the lock, called without it.
  std::shared_ptr<const std::function<void()>> on_change;

  bool full() const { return capacity != 0 && items.size() >= capacity; }
  bool senders_gone() const { return senders == 0; }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> c) : core_(std::move(c)) { attach(); }
  Sender(const Sender& o) : core_(o.core_) { attach(); }
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // Blocks while a bounded channel is full; Closed when the receiver is gone.
  SendStatus send(T value, std::stop_token stop = {}) {
    if (!core_) return SendStatus::Closed;
    std::unique_lock lock(core_->m);
    core_->not_full.wait(lock, stop, [&] { return !core_->receiver_alive || !core_->full(); });
    if (!core_->receiver_alive) return SendStatus::Closed;
    if (core_->full()) return SendStatus::Full;  // stopped while full
    return push(lock, std::move(value));
  }

  SendStatus try_send(T value) {
    if (!core_) return SendStatus::Closed;
    std::unique_lock lock(core_->m);
    if (!core_->receiver_alive) return SendStatus::Closed;
    if (core_->full()) return SendStatus::Full;
    return push(lock, std::move(value));
  }

  // Whether the receiver is gone.
  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->m);
    return !core_->receiver_alive;
  }

  // Drops this sender early (same as destroying it).
  void close() {
    detach();
    core_.reset();
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  // With the lock held and room for it: queues the value, releases the lock
  // and wakes the receiver.
  SendStatus push(std::unique_lock<std::mutex>& lock, T value) {
    core_->items.push_back(std::move(value));
    auto wake = core_->on_change;
    lock.unlock();
    core_->not_empty.notify_one();
    if (wake) (*wake)();
    return SendStatus::Ok;
  }
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->m);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    std::shared_ptr<const std::function<void()>> wake;
    bool last;
    {
      std::lock_guard lock(core_->m);
      last = --core_->senders == 0;
      if (last) wake = core_->on_change;
    }
    if (!last) return;
    core_->not_empty.notify_all();
    if (wake) (*wake)();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> c) : core_(std::move(c)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Waits for an item; nullopt once the channel is closed and drained, or when
  // `stop` is requested.
  std::optional<T> recv(std::stop_token stop = {}) {
    std::optional<T> out;
    recv_until(out, Instant::max(), stop, system_clock());
    return out;
  }

  // Waits until `deadline` on `clock`; `out` holds the item on Ok. Items queued before the close are still
  // delivered; Closed only once empty.
  RecvStatus recv_until(std::optional<T>& out, Instant deadline, std::stop_token stop = {},
                        Clock& clock = system_clock()) {
    out.reset();
    if (!core_) return RecvStatus::Closed;
    std::unique_lock lock(core_->m);
    auto ready = [&] { return !core_->items.empty() || core_->senders_gone(); };
    if (!ready()) {
      if (deadline == Instant::max()) {
        core_->not_empty.wait(lock, stop, ready);
      } else {
        clock.wait_until(lock, core_->not_empty, deadline, stop, ready);
      }
    }
    if (take_front(lock, out)) return RecvStatus::Ok;
    if (core_->senders_gone()) return RecvStatus::Closed;
    if (stop.stop_requested()) return RecvStatus::Stopped;
    return RecvStatus::Timeout;
  }

  RecvStatus recv_for(std::optional<T>& out, Duration timeout, std::stop_token stop = {},
                      Clock& clock = system_clock()) {
    return recv_until(out, clock.now() + timeout, stop, clock);
  }

  RecvStatus try_recv(std::optional<T>& out) {
    out.reset();
    if (!core_) return RecvStatus::Closed;
    std::unique_lock lock(core_->m);
    if (take_front(lock, out)) return RecvStatus::Ok;
    return core_->senders_gone() ? RecvStatus::Closed : RecvStatus::Empty;
  }

  std::optional<T> try_recv() {
    std::optional<T> out;
    try_recv(out);
    return out;
  }

  size_t size() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->m);
    return core_->items.size();
  }

  // `fn` (or nothing, with nullptr) is called after every successful send and
  // when the last sender goes, on the sending thread and without the
  // channel's lock; it must not call back into this channel.
  void set_notify(std::function<void()> fn) {
    if (!core_) return;
    std::lock_guard lock(core_->m);
    core_->on_change = fn ? std::make_shared<const std::function<void()>>(std::move(fn)) : nullptr;
  }

  // Closes the receiving end: senders see Closed; queued items are dropped.
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->m);
      core_->receiver_alive = false;
      core_->on_change = nullptr;
      dropped.swap(core_->items);
    }
    core_->not_full.notify_all();
    core_.reset();
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  // With the lock held: moves the oldest item to `out`, releases the lock and
  // wakes one blocked sender. False when nothing is queued.
  bool take_front(std::unique_lock<std::mutex>& lock, std::optional<T>& out) {
    if (core_->items.empty()) return false;
    out.emplace(std::move(core_->items.front()));
    core_->items.pop_front();
    lock.unlock();
    core_->not_full.notify_one();
    return true;
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity = 0) {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  core->capacity = capacity;
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace velmor
