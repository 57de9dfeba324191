// The open stage windows and the keep-awake process.
#pragma once

#include <string_view>

namespace velmor::app {

// Created empty at start-up and registered as a managed state; its subsystem
// fills in the content.
struct Stages {
  static constexpr std::string_view kRegistryName = "velmor_desktop::stage::Stages";
};

}  // namespace velmor::app
