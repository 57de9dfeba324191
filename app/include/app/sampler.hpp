// The screen-share sampler: the followed meeting window, the previous sample
// and the history of pictures handed over.
#pragma once

#include <string_view>

#include "detect/screen_share.hpp"

namespace velmor::app {

// Created empty at start-up and registered as a managed state; only the
// screen-share capture reads or changes it.
struct Sampler {
  static constexpr std::string_view kRegistryName = "velmor_desktop::screen_share::Sampler";
  detect::Sampler state;
};

}  // namespace velmor::app
