// Device events: the notice that the audio device landscape changed, the
// monitor that produces them (debounced) for one listener, and the
// default-input listener that tells the page about a changed microphone
// during a recording.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/thread.hpp"

namespace velmor::audio {

struct DeviceEvent {
  enum class Kind { DefaultInputChanged, DefaultOutputChanged, DeviceListChanged };
  Kind kind = Kind::DeviceListChanged;
  // DefaultOutputChanged only: whether the new output is a headphone, when
  // that can be told.
  std::optional<bool> headphone;

  static DeviceEvent default_input_changed() { return {Kind::DefaultInputChanged, std::nullopt}; }
  static DeviceEvent default_output_changed(std::optional<bool> headphone) {
    return {Kind::DefaultOutputChanged, headphone};
  }
  static DeviceEvent device_list_changed() { return {Kind::DeviceListChanged, std::nullopt}; }
  bool operator==(const DeviceEvent&) const = default;
};

// DefaultInputChanged, DefaultOutputChanged { headphone: Some(true) }, ...
std::string debug_text(const DeviceEvent& event);

// A kind's burst reaches the listener as its last event, this long after it.
inline constexpr Duration DEVICE_DEBOUNCE_INTERVAL = std::chrono::seconds(1);
// How long the debouncer waits for raw events when it holds none.
inline constexpr Duration DEVICE_DEBOUNCE_IDLE_WAIT = std::chrono::seconds(60);
// Raw events the monitor may have sent that the debouncer has not taken.
inline constexpr size_t RAW_DEVICE_EVENT_CAPACITY = 3;

// What watches the audio system for changes; the program runs on the
// PulseAudio subscription, tests on a fake.
class DeviceWatcher {
 public:
  virtual ~DeviceWatcher() = default;
  // Reports every change it notices until `stop` is requested.
  virtual void run(std::stop_token stop, const std::function<void(DeviceEvent)>& notice) = 0;
};

// The default output as far as telling a headphone goes.
struct OutputDevice {
  std::string name;
  std::optional<std::string> active_port;
  std::optional<std::string> form_factor;  // device.form_factor
  // The Bluetooth profile it plays through, on a Bluetooth device.
  std::optional<std::string> bluetooth_profile;
  bool operator==(const OutputDevice&) const = default;
};

// Whether the user hears the output on a headphone. A laptop's jack is a
// port of the same device as its speakers, so the active port is read
// first (a headphone or headset port), then a Bluetooth headset profile,
// then the device's form factor; a device with only a port that is no
// headphone is none. Absent when nothing tells.
std::optional<bool> is_headphone_output(const OutputDevice& output);

// What the audio server has as its defaults at one moment.
struct DefaultDevices {
  std::string input;
  OutputDevice output;
  bool operator==(const DefaultDevices&) const = default;
};

// The events between two readings of the defaults: DefaultInputChanged for
// another default input; DefaultOutputChanged for another default output or
// the same one on another port or profile (plugging headphones into the
// jack), with whether the new output is a headphone.
std::vector<DeviceEvent> default_device_changes(const DefaultDevices& before,
                                                const DefaultDevices& now);

// What the default output's details are taken to be, given what the server
// said; the program takes them as they are.
using OutputDetails = std::function<OutputDevice(OutputDevice as_read)>;

// The system's watcher (src/linux: the audio server's subscription). Tests
// on the test audio server, whose sinks have no ports, may stand in for the
// default output's details with `details`.
std::unique_ptr<DeviceWatcher> system_device_watcher(OutputDetails details = {});

// A running monitor. Destroying it stops the monitor thread and waits for it
// and for the debouncer, which sends what it holds and lets go of the sender.
class DeviceMonitorHandle {
 public:
  DeviceMonitorHandle() = default;
  DeviceMonitorHandle(Thread monitor, Thread debouncer)
      : monitor_(std::move(monitor)), debouncer_(std::move(debouncer)) {}
  DeviceMonitorHandle(DeviceMonitorHandle&&) noexcept = default;
  DeviceMonitorHandle& operator=(DeviceMonitorHandle&&) noexcept = default;
  ~DeviceMonitorHandle();

 private:
  Thread monitor_;
  Thread debouncer_;
};

// Starts the monitor and its debouncer (two unnamed threads); every change
// reaches `events` after debouncing.
DeviceMonitorHandle spawn_device_monitor(Sender<DeviceEvent> events,
                                         std::unique_ptr<DeviceWatcher> watcher,
                                         Clock& clock = system_clock());
DeviceMonitorHandle spawn_device_monitor(Sender<DeviceEvent> events);

// The debouncer's queue: at most one pending event per kind (the variant,
// whatever its headphone answer), each due `interval` after it arrived.
class DeviceDebouncer {
 public:
  explicit DeviceDebouncer(Duration interval = DEVICE_DEBOUNCE_INTERVAL) : interval_(interval) {}
  // Takes the entries due at `now` off the queue, oldest first.
  std::vector<DeviceEvent> take_due(Instant now);
  // A raw event that arrived at `now` replaces the pending event of its kind
  // and restarts that kind's delay. Call take_due(now) first, so that an
  // entry already due goes out instead of being replaced.
  void add(const DeviceEvent& event, Instant now);
  // The deadline of the oldest pending entry.
  std::optional<Instant> next_deadline() const;
  // Takes everything still pending, oldest first.
  std::vector<DeviceEvent> take_all();

 private:
  struct Pending {
    Instant deadline;
    DeviceEvent event;
  };
  Duration interval_;
  std::deque<Pending> queue_;  // deadlines in arrival order, so never decreasing
};

// The debouncer's body: reads raw events until their channel closes, then
// sends what it still holds and lets go of `events`.
void debounce_device_events(Receiver<DeviceEvent> raw, Sender<DeviceEvent> events,
                            Duration interval, Clock& clock);

// What the default-input listener needs of the application.
struct DefaultInputListener {
  std::function<bool()> is_recording;
  std::function<bool()> is_own_bluetooth_handoff;
  std::function<void(std::string_view action)> send_page_action;
};

// The device-listener thread's body: while a recording runs, a changed
// default input sends the page action "audio_device_changed", unless the
// change was the capture's own Bluetooth hand-off. Returns when the channel
// closes or `stop` is requested, then stops the monitor.
void watch_default_input(Receiver<DeviceEvent> events, DeviceMonitorHandle monitor,
                         DefaultInputListener app, std::stop_token stop = {});

}  // namespace velmor::audio
