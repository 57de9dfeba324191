/*
 * Watches the default audio input on a thread owned by the application. The monitor sends device
 * events into a channel, and watch_default_input consumes them with three callbacks: whether a
 * recording runs, whether a change is the program's own Bluetooth handoff, and how to send an
 * action to the page.
 */
#include "app/devices/device_listener.hpp"

#include <memory>

#include "app/actions/page_actions.hpp"
#include "app/state.hpp"
#include "audio-device/handoff.hpp"
#include "device-monitor/device_monitor.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace velmor::app {

void start_device_listener(const framework::AppHandle& app) {
  auto [sender, receiver] = make_channel<audio::DeviceEvent>();
  auto monitor =
      std::make_shared<audio::DeviceMonitorHandle>(audio::spawn_device_monitor(std::move(sender)));
  // Shared pointers let the lambda move the receiver and the monitor out despite its const
  // captures. Both are then used up, so the body can run just once.
  auto events = std::make_shared<Receiver<audio::DeviceEvent>>(std::move(receiver));
  // The application owns the thread: its shutdown stops the listener (and
  // with it the monitor) and joins it before the states it uses go.
  auto spawned = Thread::spawn({std::string(kDeviceThreadName), 0}, [app, monitor,
                                                                     events](std::stop_token stop) {
    log::info("velmor_desktop::system", "device listener started");
    audio::DefaultInputListener listener{
        [app] { return is_recording(app.state<AppState>()); },
        [] { return audio::is_own_bluetooth_handoff(); },
        [app](std::string_view action) { send_page_action(app, action); }};
    audio::watch_default_input(std::move(*events), std::move(*monitor), std::move(listener), stop);
  });
  if (!spawned) panic("device thread: " + spawned.error().text);
  app.own_thread(std::move(*spawned));
}

}  // namespace velmor::app
