#include "app/devices/device_listener.hpp"

#include <memory>

#include "app/setup/main_window.hpp"
#include "app/state.hpp"
#include "audio-device/handoff.hpp"
#include "device-monitor/device_monitor.hpp"
#include "framework/json.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace velmor::app {

namespace {

constexpr std::string_view kPageActionEvent = "velmor://action";

}  // namespace

void start_device_listener(const framework::AppHandle& app) {
  auto [sender, receiver] = make_channel<audio::DeviceEvent>();
  auto monitor =
      std::make_shared<audio::DeviceMonitorHandle>(audio::spawn_device_monitor(std::move(sender)));
  auto events = std::make_shared<Receiver<audio::DeviceEvent>>(std::move(receiver));
  auto spawned = spawn_detached({std::string(kDeviceThreadName), 0}, [app, monitor, events] {
    log::info("velmor_desktop::system", "device listener started");
    audio::DefaultInputListener listener{
        [app] { return is_recording(app.state<AppState>()); },
        [] { return audio::is_own_bluetooth_handoff(); },
        [app](std::string_view action) {
          // The page learns of it through the main window, like every
          // page action.
          app.emit_to(std::string(kMainWindowLabel), std::string(kPageActionEvent),
                      framework::Json{{"action", std::string(action)}});
        }};
    audio::watch_default_input(std::move(*events), std::move(*monitor), std::move(listener));
  });
  if (!spawned) panic("device thread: " + spawned.error().text);
}

}  // namespace velmor::app
