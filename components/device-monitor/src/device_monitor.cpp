#include "device-monitor/device_monitor.hpp"

#include <algorithm>
#include <vector>

#include "util/debug_text.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::audio {

namespace {

// Adds `event` to a burst: each kind once, in the order first seen; a later
// output change replaces the headphone answer of an earlier one.
void merge(std::vector<DeviceEvent>& burst, const DeviceEvent& event) {
  auto same = std::find_if(burst.begin(), burst.end(),
                           [&](const DeviceEvent& e) { return e.kind == event.kind; });
  if (same == burst.end()) {
    burst.push_back(event);
  } else {
    same->headphone = event.headphone;
  }
}

}  // namespace

std::string debug_text(const DeviceEvent& event) {
  switch (event.kind) {
    case DeviceEvent::Kind::DefaultInputChanged:
      return "DefaultInputChanged";
    case DeviceEvent::Kind::DefaultOutputChanged:
      return dbg::record("DefaultOutputChanged", {{"headphone", dbg::of(event.headphone)}});
    case DeviceEvent::Kind::DeviceListChanged:
      return "DeviceListChanged";
  }
  return {};
}

std::optional<bool> is_headphone_output(const std::optional<std::string>& form_factor,
                                        const std::optional<std::string>& active_port) {
  if (form_factor) return *form_factor == "headphone" || *form_factor == "headset";
  if (active_port) return active_port->find("headphone") != std::string::npos;
  return std::nullopt;
}

void debounce_device_events(Receiver<DeviceEvent> raw, Sender<DeviceEvent> events, Clock& clock) {
  for (;;) {
    std::optional<DeviceEvent> first = raw.recv();
    if (!first) return;
    std::vector<DeviceEvent> burst{*first};
    Instant until = clock.now() + DEVICE_EVENT_DEBOUNCE;
    bool closed = false;
    for (;;) {
      std::optional<DeviceEvent> next;
      RecvStatus status = raw.recv_until(next, until, {}, clock);
      if (status == RecvStatus::Ok) {
        merge(burst, *next);
        continue;
      }
      closed = status == RecvStatus::Closed;
      break;
    }
    for (const auto& e : burst) events.send(e);
    if (closed) return;
  }
}

DeviceMonitorHandle::~DeviceMonitorHandle() {
  // The monitor first: its end closes the debouncer's input, and the
  // debouncer then ends by itself.
  if (monitor_.joinable()) {
    monitor_.request_stop();
    monitor_.join();
  }
  if (debouncer_.joinable()) debouncer_.join();
}

DeviceMonitorHandle spawn_device_monitor(Sender<DeviceEvent> events,
                                         std::unique_ptr<DeviceWatcher> watcher, Clock& clock) {
  auto [raw_tx, raw_rx] = make_channel<DeviceEvent>();
  auto debouncer_ends = std::make_shared<std::pair<Receiver<DeviceEvent>, Sender<DeviceEvent>>>(
      std::move(raw_rx), std::move(events));
  auto debouncer = Thread::spawn({}, [debouncer_ends, &clock](std::stop_token) {
    debounce_device_events(std::move(debouncer_ends->first), std::move(debouncer_ends->second),
                           clock);
  });
  if (!debouncer) panic("failed to spawn thread");
  auto monitor_ends =
      std::make_shared<std::pair<std::unique_ptr<DeviceWatcher>, Sender<DeviceEvent>>>(
          std::move(watcher), std::move(raw_tx));
  auto monitor = Thread::spawn({}, [monitor_ends](std::stop_token stop) {
    // run_device_monitor
    Sender<DeviceEvent> raw = std::move(monitor_ends->second);
    monitor_ends->first->run(stop, [&](DeviceEvent e) { raw.send(e); });
  });
  if (!monitor) panic("failed to spawn thread");
  return DeviceMonitorHandle(std::move(*monitor), std::move(*debouncer));
}

DeviceMonitorHandle spawn_device_monitor(Sender<DeviceEvent> events) {
  return spawn_device_monitor(std::move(events), pulse_device_watcher());
}

void watch_default_input(Receiver<DeviceEvent> events, DeviceMonitorHandle monitor,
                         DefaultInputListener app) {
  while (auto event = events.recv()) {
    if (event->kind != DeviceEvent::Kind::DefaultInputChanged) continue;
    if (!app.is_recording()) continue;
    if (!app.is_own_bluetooth_handoff()) {
      app.send_page_action("audio_device_changed");
      continue;
    }
    log::info("velmor_desktop::system",
              "default input changed by the capture's own Bluetooth handoff; kept");
  }
  events.close();
  { DeviceMonitorHandle stopping = std::move(monitor); }
}

}  // namespace velmor::audio
