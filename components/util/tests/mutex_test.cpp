/*
 * Checks when an exception marks a mutex as poisoned: only if it unwinds through a guard that was
 * already held when it was thrown.
 */
#include "util/mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmor {
namespace {

TEST(Mutex, ExceptionThroughHeldGuardPoisons) {
  Mutex<int> m(1);
  EXPECT_FALSE(m.lock().poisoned());
  try {
    auto g = m.lock();
    *g = 2;
    throw std::runtime_error("boom");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  auto g = m.lock();
  EXPECT_TRUE(g.poisoned());
  EXPECT_EQ(*g, 2) << "the data stays reachable after poisoning";
}

TEST(Mutex, GuardReleasedBeforeThrowDoesNotPoison) {
  Mutex<int> m(0);
  try {
    auto g = m.lock();
    // After this, g still exists during unwinding but no longer holds the lock.
    g.unlock();
    throw std::runtime_error("after release");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(m.is_poisoned());
}

TEST(Mutex, GuardTakenDuringUnwindingDoesNotPoisonByItself) {
  Mutex<int> m(0);
  struct LocksInDestructor {
    Mutex<int>* m;
    ~LocksInDestructor() { auto g = m->lock(); }
  };
  try {
    // Its destructor locks and unlocks while the exception is already in flight, so an exception
    // merely being active must not count as poisoning.
    LocksInDestructor l{&m};
    throw std::runtime_error("x");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(m.is_poisoned());
}

}  // namespace
}  // namespace velmor
