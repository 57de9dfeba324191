/*
 * Turns raw audio device changes into debounced events and, during a recording, into a page
 * action. The watcher's thread sends raw events through a small channel to a second thread, which
 * holds them in a DeviceDebouncer and forwards each when its delay has run out. Shutdown follows
 * the same direction: the watcher ends, its sender goes away, the raw channel closes, and the
 * debouncer sends what is left and returns. The functions that compare defaults and recognise
 * headphones keep no state.
 */
#include "device-monitor/device_monitor.hpp"

#include <algorithm>

#include "util/ascii.hpp"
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

namespace {

// Bluetooth profiles in which the remote device is a headset (HSP/HFP), as
// PulseAudio's bluetooth.protocol and PipeWire's api.bluez5.profile name them.
constexpr std::string_view kHeadsetProfiles[] = {"headset_head_unit", "handsfree_head_unit",
                                                 "hsp_hs", "hfp_hf"};
constexpr std::string_view kHeadphoneFormFactors[] = {"headphone", "headset"};

bool names_a_headphone(std::string_view port) {
  const std::string lower = ascii_lower(port);
  return lower.find("headphone") != std::string::npos || lower.find("headset") != std::string::npos;
}

// Dashes and underscores count as the same, and a prefix is enough, so a codec suffix does no
// harm: "headset-head-unit-msbc" becomes "headset_head_unit_msbc" and matches, while "a2dp-sink"
// does not.
bool is_headset_profile(std::string_view profile) {
  std::string normal = ascii_lower(profile);
  std::replace(normal.begin(), normal.end(), '-', '_');
  return std::any_of(std::begin(kHeadsetProfiles), std::end(kHeadsetProfiles),
                     [&](std::string_view p) { return normal.starts_with(p); });
}

}  // namespace

std::optional<bool> is_headphone_output(const OutputDevice& output) {
  if (output.active_port && names_a_headphone(*output.active_port)) return true;
  if (output.bluetooth_profile && is_headset_profile(*output.bluetooth_profile)) return true;
  // A form factor that is present settles the answer either way, even against a port that names no
  // headphone: port "analog-output-speaker" with form factor "headset" gives true, with "internal"
  // false.
  if (output.form_factor) {
    const std::string form = ascii_lower(*output.form_factor);
    return std::find(std::begin(kHeadphoneFormFactors), std::end(kHeadphoneFormFactors), form) !=
           std::end(kHeadphoneFormFactors);
  }
  if (output.active_port) return false;
  return std::nullopt;
}

std::vector<DeviceEvent> default_device_changes(const DefaultDevices& before,
                                                const DefaultDevices& now) {
  std::vector<DeviceEvent> events;
  if (now.input != before.input) events.push_back(DeviceEvent::default_input_changed());
  // Compares every member, so the same device name with its port changed from
  // "analog-output-speaker" to "analog-output-headphones" counts as a change and reports headphone
  // true.
  if (now.output != before.output) {
    events.push_back(DeviceEvent::default_output_changed(is_headphone_output(now.output)));
  }
  return events;
}

std::vector<DeviceEvent> DeviceDebouncer::take_due(Instant now) {
  std::vector<DeviceEvent> due;
  // Looking at the front is enough because deadlines never decrease along the queue. A deadline
  // equal to now is already due.
  while (!queue_.empty() && queue_.front().deadline <= now) {
    due.push_back(queue_.front().event);
    queue_.pop_front();
  }
  return due;
}

void DeviceDebouncer::add(const DeviceEvent& event, Instant now) {
  // Only the kind is compared, so a later headphone answer replaces an earlier one. Erasing and
  // appending, instead of updating in place, keeps the deadlines sorted. With a 1 s interval,
  // input at 0 s, output at 0.4 s and input at 0.8 s leave output due at 1.4 s, then input at 1.8
  // s.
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
    // Wakes for the oldest pending entry; with none pending, the idle wait merely bounds the
    // sleep.
    const Instant until =
        debouncer.next_deadline().value_or(clock.now() + DEVICE_DEBOUNCE_IDLE_WAIT);
    std::optional<DeviceEvent> event;
    const RecvStatus status = raw.recv_until(event, until, {}, clock);
    if (status == RecvStatus::Closed) break;
    // No event arrived in time; the next round sends whatever has fallen due.
    if (status != RecvStatus::Ok) continue;
    // Read again because the wait took time; the new event's delay counts from here.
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
  // No stop request is needed: the debouncer ignores its token and ends when the raw channel
  // closes. Joining it before the monitor has ended would wait forever.
  if (debouncer_.joinable()) debouncer_.join();
}

DeviceMonitorHandle spawn_device_monitor(Sender<DeviceEvent> events,
                                         std::unique_ptr<DeviceWatcher> watcher, Clock& clock) {
  auto [raw_tx, raw_rx] = make_channel<DeviceEvent>(RAW_DEVICE_EVENT_CAPACITY);
  // Held through a shared pointer so that the lambda stays copyable and can still move the ends
  // out when it runs.
  auto debouncer_ends = std::make_shared<std::pair<Receiver<DeviceEvent>, Sender<DeviceEvent>>>(
      std::move(raw_rx), std::move(events));
  // The clock is captured by reference, so it has to outlive the returned handle.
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
    // Checked before the hand-off question, which is therefore put only during a recording.
    // Changes outside one are dropped, not kept for later.
    if (!app.is_recording()) continue;
    if (!app.is_own_bluetooth_handoff()) {
      app.send_page_action("audio_device_changed");
      continue;
    }
    log::info("velmor_desktop::system",
              "default input changed by the capture's own Bluetooth handoff; kept");
  }
  // Closed before the monitor is stopped: stopping joins the debouncer, which still sends its
  // pending events, and with the receiver closed those sends fail instead of waiting for a reader
  // that has left. The block below then destroys the handle, which does the stopping.
  events.close();
  { DeviceMonitorHandle stopping = std::move(monitor); }
}

}  // namespace velmor::audio
