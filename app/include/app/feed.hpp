// The stage frame feed: its generation and the window it feeds.
#pragma once

#include <string_view>

namespace velmor::app {

// Created empty at start-up and registered as a managed state; its subsystem
// fills in the content.
struct Feed {
  static constexpr std::string_view kRegistryName = "velmor_desktop::stage_feed::Feed";
};

}  // namespace velmor::app
