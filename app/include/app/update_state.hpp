// The updater's status and the version the user put off.
#pragma once

#include <string_view>

namespace velmor::app {

// Created empty at start-up and registered as a managed state; its subsystem
// fills in the content.
struct UpdateState {
  static constexpr std::string_view kRegistryName = "velmor_desktop::updater::UpdateState";
};

}  // namespace velmor::app
