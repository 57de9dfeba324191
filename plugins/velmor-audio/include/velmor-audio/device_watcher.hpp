// The recording's device watcher: tells the capture loop when the default
// output changes, so that it reopens the system audio with the echo
// cancellation that suits the new device.
#pragma once

#include <functional>

#include "device-monitor/device_monitor.hpp"
#include "util/channel.hpp"
#include "velmor-audio/capture_control.hpp"

namespace velmor::audio_plugin {

// The body of the thread "velmor-capture-devices": forwards every default
// output change as an OutputChanged message, except one that the capture's
// own Bluetooth hand-off caused. Returns when the event channel closes.
void watch_output_devices(Receiver<audio::DeviceEvent> events, ControlSender control,
                          const std::function<bool()>& is_own_bluetooth_handoff);

}  // namespace velmor::audio_plugin
