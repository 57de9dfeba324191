#include "device-monitor/device_monitor.hpp"

#include <algorithm>

#include "util/debug_text.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::audio {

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

std::vector<DeviceEvent> DeviceDebouncer::take_due(Instant now) {
  std::vector<DeviceEvent> due;
  while (!queue_.empty() && queue_.front().deadline <= now) {
    due.push_back(queue_.front().event);
    queue_.pop_front();
  }
  return due;
}

void DeviceDebouncer::add(const DeviceEvent& event, Instant now) {
  std::erase_if(queue_, [&](const Pending& p) { return p.event.kind == event.kind; });
  queue_.push_back({now + interval_, event});
}

std::optional<Instant> DeviceDebouncer::next_deadline() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.front().deadline;
}

std::vector<DeviceEvent> DeviceDebouncer::take_all() {
  std::vector<DeviceEvent> all;
  for (auto& p : queue_) all.push_back(p.event);
  queue_.clear();
  return all;
}

void debounce_device_events(Receiver<DeviceEvent> raw, Sender<DeviceEvent> events,
                            Duration interval, Clock& clock) {
  DeviceDebouncer debouncer(interval);
  // A listener that is gone fails the send; the debouncer goes on until the
  // monitor ends.
  auto forward = [&](const std::vector<DeviceEvent>& due) {
    for (const auto& e : due) (void)events.send(e);
  };
  for (;;) {
    forward(debouncer.take_due(clock.now()));
    const Instant until =
        debouncer.next_deadline().value_or(clock.now() + DEVICE_DEBOUNCE_IDLE_WAIT);
    std::optional<DeviceEvent> event;
    const RecvStatus status = raw.recv_until(event, until, {}, clock);
    if (status == RecvStatus::Closed) break;
    if (status != RecvStatus::Ok) continue;
    const Instant now = clock.now();
    // An entry that fell due while this event arrived still goes out.
    forward(debouncer.take_due(now));
    debouncer.add(*event, now);
  }
  // The monitor has ended: what is pending is sent now, not dropped.
  forward(debouncer.take_all());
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
  auto [raw_tx, raw_rx] = make_channel<DeviceEvent>(RAW_DEVICE_EVENT_CAPACITY);
  auto debouncer_ends = std::make_shared<std::pair<Receiver<DeviceEvent>, Sender<DeviceEvent>>>(
      std::move(raw_rx), std::move(events));
  auto debouncer = Thread::spawn({}, [debouncer_ends, &clock](std::stop_token) {
    debounce_device_events(std::move(debouncer_ends->first), std::move(debouncer_ends->second),
                           DEVICE_DEBOUNCE_INTERVAL, clock);
  });
  if (!debouncer) panic("failed to spawn thread");
  auto monitor_ends =
      std::make_shared<std::pair<std::unique_ptr<DeviceWatcher>, Sender<DeviceEvent>>>(
          std::move(watcher), std::move(raw_tx));
  auto monitor = Thread::spawn({}, [monitor_ends](std::stop_token stop) {
    // run_device_monitor
    Sender<DeviceEvent> raw = std::move(monitor_ends->second);
    monitor_ends->first->run(stop, [&](DeviceEvent e) { (void)raw.send(e, stop); });
  });
  if (!monitor) panic("failed to spawn thread");
  return DeviceMonitorHandle(std::move(*monitor), std::move(*debouncer));
}

DeviceMonitorHandle spawn_device_monitor(Sender<DeviceEvent> events) {
  return spawn_device_monitor(std::move(events), system_device_watcher());
}

void watch_default_input(Receiver<DeviceEvent> events, DeviceMonitorHandle monitor,
                         DefaultInputListener app, std::stop_token stop) {
  while (auto event = events.recv(stop)) {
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
