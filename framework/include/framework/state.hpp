// Managed states: records created once at start-up, registered by type and
// looked up from the application handle on any thread for the process's life.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "util/panic.hpp"

namespace velmor::framework {

// A managed type names itself for messages:
//   struct AppState { static constexpr std::string_view kRegistryName =
//                         "velmor_desktop::state::AppState"; ... };
template <class T>
concept ManagedState = requires {
  { T::kRegistryName } -> std::convertible_to<std::string_view>;
};

class StateRegistry {
 public:
  // Registers `value`; answers false when a state of that type is already
  // registered (the registry keeps the first).
  template <ManagedState T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard g(m_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)))
        .second;
  }

  // The state of type T; a type that was never registered is a fatal stop.
  template <ManagedState T>
  T& state() const {
    if (T* s = try_state<T>()) return *s;
    panic("state() called before manage() for " + std::string(T::kRegistryName));
  }

  template <ManagedState T>
  std::shared_ptr<T> shared_state() const {
    std::lock_guard g(m_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) {
      panic("state() called before manage() for " + std::string(T::kRegistryName));
    }
    return std::static_pointer_cast<T>(it->second);
  }

  template <ManagedState T>
  T* try_state() const {
    std::lock_guard g(m_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace velmor::framework
