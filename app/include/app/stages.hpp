// The open stage windows and the keep-awake process.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "util/mutex.hpp"

namespace velmor::app {

// Created empty at start-up and registered as a managed state; its subsystem
// fills in the content.
struct Stages {
  static constexpr std::string_view kRegistryName = "velmor_desktop::stage::Stages";

  // The open stage windows: label to (screen key, URL). While one is open no
  // prompt card is shown.
  Mutex<std::map<std::string, std::pair<std::string, std::string>>> stage_windows;
};

}  // namespace velmor::app
