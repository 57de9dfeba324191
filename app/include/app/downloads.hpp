// The downloads in progress.
#pragma once

#include <string_view>

namespace velmor::app {

// Created empty at start-up and registered as a managed state; its subsystem
// fills in the content.
struct Downloads {
  static constexpr std::string_view kRegistryName = "velmor_desktop::downloads::Downloads";
};

}  // namespace velmor::app
