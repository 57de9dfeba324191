// The screen-share sampler: its history and previous sample.
#pragma once

#include <string_view>

namespace velmor::app {

// Created empty at start-up and registered as a managed state; its subsystem
// fills in the content.
struct Sampler {
  static constexpr std::string_view kRegistryName = "velmor_desktop::screen_share::Sampler";
};

}  // namespace velmor::app
