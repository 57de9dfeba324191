/*
 * Keeps one locked function slot for each kind of answer and routes setters and invokers through
 * the same two helpers, store and call. A setter swaps its function in under the slot's lock, and
 * an invoker runs the function while holding that same lock. A setter called during a running
 * callback therefore waits for it, and once the setter returns the replaced function can no longer
 * run. The slots are independent, so a long callback holds up only users of its own slot.
 */
#include "notification-windows/callbacks.hpp"

#include <string_view>

#include "util/mutex.hpp"
#include "util/panic.hpp"

namespace velmor::notification {

namespace {

// The slots are never destroyed: the UI thread may still answer while the
// process ends.
template <class F>
struct Slot {
  // Used only in the panic text, for example "the BODY_CALLBACK slot is poisoned".
  std::string_view name;
  Mutex<F> callback;
};

// The static pointer is initialised once even if two threads arrive together, and the heap object
// has no destructor run at exit. The other slot functions work the same way.
Slot<KeyCallback>& primary_slot() {
  static auto* slot = new Slot<KeyCallback>{"PRIMARY_CALLBACK", {}};
  return *slot;
}
Slot<KeyCallback>& body_slot() {
  static auto* slot = new Slot<KeyCallback>{"BODY_CALLBACK", {}};
  return *slot;
}
Slot<KeyCallback>& closed_slot() {
  static auto* slot = new Slot<KeyCallback>{"CLOSED_CALLBACK", {}};
  return *slot;
}
Slot<KeyCallback>& timeout_slot() {
  static auto* slot = new Slot<KeyCallback>{"TIMEOUT_CALLBACK", {}};
  return *slot;
}
Slot<KeyCallback>& secondary_slot() {
  static auto* slot = new Slot<KeyCallback>{"SECONDARY_CALLBACK", {}};
  return *slot;
}
Slot<KeyCallback>& dropped_slot() {
  static auto* slot = new Slot<KeyCallback>{"DROPPED_CALLBACK", {}};
  return *slot;
}
Slot<OptionCallback>& option_slot() {
  static auto* slot = new Slot<OptionCallback>{"OPTION_CALLBACK", {}};
  return *slot;
}

template <class F>
typename Mutex<F>::Guard lock_slot(Slot<F>& slot) {
  auto guard = slot.callback.lock();
  // A poisoned slot ends in a panic rather than running a function whose state is in doubt. The
  // guard is released first so that the slot is not still locked while the panic is handled.
  if (guard.poisoned()) {
    guard.unlock();
    panic("the " + std::string(slot.name) + " slot is poisoned");
  }
  return guard;
}

// F is deduced from both arguments, so the callback must already have the slot's exact function
// type; a bare lambda would not compile here.
template <class F>
void store(Slot<F>& slot, F callback) {
  // Declared before the inner block so that it outlives the guard.
  F previous;
  {
    auto guard = lock_slot(slot);
    previous = std::exchange(*guard, std::move(callback));
  }
  // The old callback is dropped outside the lock: its captures may take time
  // to release.
}

template <class F, class... Args>
void call(Slot<F>& slot, Args&&... args) {
  auto guard = lock_slot(slot);
  // Calling an empty std::function throws std::bad_function_call, so an unset slot just discards
  // the answer.
  if (*guard) (*guard)(std::forward<Args>(args)...);
}

}  // namespace

void set_primary_callback(KeyCallback callback) {
  store(primary_slot(), std::move(callback));
}
void set_body_callback(KeyCallback callback) {
  store(body_slot(), std::move(callback));
}
void set_closed_callback(KeyCallback callback) {
  store(closed_slot(), std::move(callback));
}
void set_timeout_callback(KeyCallback callback) {
  store(timeout_slot(), std::move(callback));
}
void set_secondary_callback(KeyCallback callback) {
  store(secondary_slot(), std::move(callback));
}
void set_dropped_callback(KeyCallback callback) {
  store(dropped_slot(), std::move(callback));
}
void set_option_callback(OptionCallback callback) {
  store(option_slot(), std::move(callback));
}

void invoke_primary(std::string key) {
  call(primary_slot(), std::move(key));
}
void invoke_body(std::string key) {
  call(body_slot(), std::move(key));
}
void invoke_closed(std::string key) {
  call(closed_slot(), std::move(key));
}
void invoke_timeout(std::string key) {
  call(timeout_slot(), std::move(key));
}
void invoke_secondary(std::string key) {
  call(secondary_slot(), std::move(key));
}
void invoke_dropped(std::string key) {
  call(dropped_slot(), std::move(key));
}
void invoke_option(std::string key, size_t index) {
  call(option_slot(), std::move(key), index);
}

}  // namespace velmor::notification
