// The setup hook's device step: the device monitor and the thread
// "velmor-devices" that tells the page when the default microphone changes
// during a recording.
#pragma once

#include <string_view>

#include "framework/app.hpp"

namespace velmor::app {

inline constexpr std::string_view kDeviceThreadName = "velmor-devices";

// Starts the device monitor and the listener thread, which owns the monitor
// for the rest of the run.
void start_device_listener(const framework::AppHandle& app);

}  // namespace velmor::app
