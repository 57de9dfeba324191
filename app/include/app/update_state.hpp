// The updater's status and the version the user put off.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/mutex.hpp"

namespace velmor::app {

// Created empty at start-up and registered as a managed state; the update
// flow adds its other fields.
struct UpdateState {
  static constexpr std::string_view kRegistryName = "velmor_desktop::updater::UpdateState";

  // A UI-text key that tells where the last update operation is
  // ("update_checking", "update_failed", …); absent at start.
  Mutex<std::optional<std::string>> update_status_key;
};

}  // namespace velmor::app
