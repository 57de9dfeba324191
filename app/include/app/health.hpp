// The page's health pings, their answers and the recent reloads.
#pragma once

#include <string_view>

namespace velmor::app {

// Created empty at start-up and registered as a managed state; its subsystem
// fills in the content.
struct Health {
  static constexpr std::string_view kRegistryName = "velmor_desktop::recovery::Health";
};

}  // namespace velmor::app
