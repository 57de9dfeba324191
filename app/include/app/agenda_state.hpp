// The agenda events the page sends and what has been reminded or joined.
#pragma once

#include <string_view>

namespace velmor::app {

// Created empty at start-up and registered as a managed state; its subsystem
// fills in the content.
struct AgendaState {
  static constexpr std::string_view kRegistryName = "velmor_desktop::agenda::AgendaState";
};

}  // namespace velmor::app
