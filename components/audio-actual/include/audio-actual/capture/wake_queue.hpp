// An unbounded queue between threads whose receiver can ask to be woken: the
// waiting side registers one callback, and every send, and the last sender
// going away, calls it. This lets a capture worker wait for several things at
// once (its requests, its start-up result, its source) on one signal.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmor::audio {

template <class T>
class WakeQueueReceiver;

namespace detail {

template <class T>
struct WakeQueueCore {
  std::mutex m;
  std::deque<T> items;
  size_t senders = 0;
  bool receiver_alive = true;
  std::function<void()> on_change;  // called without the lock held

  void notify() {
    std::function<void()> fn;
    {
      std::lock_guard g(m);
      fn = on_change;
    }
    if (fn) fn();
  }
};

}  // namespace detail

template <class T>
class WakeQueueSender {
 public:
  WakeQueueSender() = default;
  explicit WakeQueueSender(std::shared_ptr<detail::WakeQueueCore<T>> core)
      : core_(std::move(core)) {
    attach();
  }
  WakeQueueSender(const WakeQueueSender& o) : core_(o.core_) { attach(); }
  WakeQueueSender(WakeQueueSender&& o) noexcept : core_(std::move(o.core_)) {}
  WakeQueueSender& operator=(WakeQueueSender o) {
    std::swap(core_, o.core_);
    return *this;
  }
  ~WakeQueueSender() { close(); }

  // Queues `value`; answers it back when the receiver is gone.
  std::optional<T> send(T value) {
    if (!core_) return value;
    {
      std::lock_guard g(core_->m);
      if (!core_->receiver_alive) return value;
      core_->items.push_back(std::move(value));
    }
    core_->notify();
    return std::nullopt;
  }

  void close() {
    if (!core_) return;
    bool last;
    {
      std::lock_guard g(core_->m);
      last = --core_->senders == 0;
    }
    if (last) core_->notify();
    core_.reset();
  }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard g(core_->m);
    ++core_->senders;
  }
  std::shared_ptr<detail::WakeQueueCore<T>> core_;
};

template <class T>
class WakeQueueReceiver {
 public:
  enum class Status { Item, Empty, Closed };

  WakeQueueReceiver() = default;
  explicit WakeQueueReceiver(std::shared_ptr<detail::WakeQueueCore<T>> core)
      : core_(std::move(core)) {}
  WakeQueueReceiver(WakeQueueReceiver&&) noexcept = default;
  WakeQueueReceiver& operator=(WakeQueueReceiver&& o) noexcept {
    if (this != &o) {
      close();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  WakeQueueReceiver(const WakeQueueReceiver&) = delete;
  WakeQueueReceiver& operator=(const WakeQueueReceiver&) = delete;
  ~WakeQueueReceiver() { close(); }

  // Takes the oldest item; Closed once every sender is gone and the queue is
  // empty.
  Status try_recv(std::optional<T>& out) {
    out.reset();
    if (!core_) return Status::Closed;
    std::lock_guard g(core_->m);
    if (!core_->items.empty()) {
      out.emplace(std::move(core_->items.front()));
      core_->items.pop_front();
      return Status::Item;
    }
    return core_->senders == 0 ? Status::Closed : Status::Empty;
  }

  // `fn` is called after every send and when the last sender goes; it must
  // not call back into this queue.
  void set_notify(std::function<void()> fn) {
    if (!core_) return;
    std::lock_guard g(core_->m);
    core_->on_change = std::move(fn);
  }

  // Drops the receiving end: later sends hand their value back.
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard g(core_->m);
      core_->receiver_alive = false;
      core_->on_change = nullptr;
      dropped.swap(core_->items);
    }
    core_.reset();
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  std::shared_ptr<detail::WakeQueueCore<T>> core_;
};

template <class T>
std::pair<WakeQueueSender<T>, WakeQueueReceiver<T>> make_wake_queue() {
  auto core = std::make_shared<detail::WakeQueueCore<T>>();
  return {WakeQueueSender<T>(core), WakeQueueReceiver<T>(core)};
}

}  // namespace velmor::audio
