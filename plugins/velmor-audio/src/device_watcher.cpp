#include "velmor-audio/device_watcher.hpp"

#include "util/log.hpp"
#include "velmor-audio/constants.hpp"

namespace velmor::audio_plugin {

void watch_output_devices(Receiver<audio::DeviceEvent> events, ControlSender control,
                          const std::function<bool()>& is_own_bluetooth_handoff) {
  while (auto event = events.recv()) {
    // Asked for every event, before its kind is looked at.
    const bool own_handoff = is_own_bluetooth_handoff();
    if (event->kind != audio::DeviceEvent::Kind::DefaultOutputChanged) continue;
    if (own_handoff) {
      log::info(kLogTargetDevices, "device_switch_ignored_bluetooth_handoff",
                {log::debug_field("event", audio::debug_text(*event))});
      continue;
    }
    log::info(kLogTargetDevices, "default_output_changed_retrying_speaker",
              {log::f("headphone", event->headphone)});
    // A capture loop that has ended loses the message; nobody is told.
    (void)control.try_send(output_changed(event->headphone));
  }
}

}  // namespace velmor::audio_plugin
