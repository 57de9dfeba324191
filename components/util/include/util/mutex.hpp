// A mutex that owns its data and remembers a failure: when an exception
// unwinds through a held guard, the mutex is marked poisoned. Later lockers
// still get the data, and can ask whether it was poisoned.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace velmor {

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)),
          lock_(std::move(o.lock_)),
          exceptions_(o.exceptions_),
          poisoned_(o.poisoned_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    // Whether the mutex was poisoned when this guard took it.
    bool poisoned() const { return poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

    // Releases the lock early.
    void unlock() { release(); }

   private:
    friend class Mutex;
    explicit Guard(Mutex* owner)
        : owner_(owner),
          lock_(owner->m_),
          exceptions_(std::uncaught_exceptions()),
          poisoned_(owner->poisoned_.load()) {}
    void release() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      lock_.unlock();
      owner_ = nullptr;
    }
    Mutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool poisoned_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Guard lock() { return Guard(this); }
  bool is_poisoned() const { return poisoned_.load(); }
  void clear_poison() { poisoned_ = false; }
  // Marks the mutex poisoned (for tests of the poisoned paths).
  void poison() { poisoned_ = true; }

 private:
  std::mutex m_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace velmor
