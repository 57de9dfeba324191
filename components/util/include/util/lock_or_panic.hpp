// Locking a part whose users treat a poisoned lock as a broken invariant.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "util/mutex.hpp"
#include "util/panic.hpp"

namespace velmor {

// Locks `mutex`; a poisoned one is a fatal stop, "the <name> lock is
// poisoned" or, with an owner, "the <name> lock of <owner> is poisoned",
// raised where this is called.
template <class T>
typename Mutex<T>::Guard lock_or_panic(
    Mutex<T>& mutex, std::string_view name, std::string_view owner = {},
    std::source_location where = std::source_location::current()) {
  auto guard = mutex.lock();
  if (guard.poisoned()) {
    guard.unlock();
    std::string text = "the " + std::string(name) + " lock";
    if (!owner.empty()) text += " of " + std::string(owner);
    panic(text + " is poisoned", where);
  }
  return guard;
}

}  // namespace velmor
