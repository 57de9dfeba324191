// Device changes from the audio server's subscription: a change of the server
// (its default sink or source), a change of the default sink itself (another
// active port: headphones plugged into a laptop's jack), and sinks or sources
// that come or go. The subscription's callback runs on the connection's
// thread and only queues a note; the queries that tell what changed run on
// the monitor thread.
#include "audio-device/pulse.hpp"
#include "device-monitor/device_monitor.hpp"
#include "util/log.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kClientName = "Velmor device monitor";
constexpr std::string_view kTarget = "device_monitor";
constexpr Duration kReconnectDelay = std::chrono::seconds(2);
constexpr Duration kAliveCheck = std::chrono::seconds(1);

struct Change {
  pa_subscription_event_type_t type;
  uint32_t index = PA_INVALID_INDEX;
};

// What the server's defaults were at the last look, with the default sink's
// index, by which its own changes are recognised.
struct Defaults {
  DefaultDevices devices;
  uint32_t sink_index = PA_INVALID_INDEX;
};

class PulseDeviceWatcher final : public DeviceWatcher {
 public:
  explicit PulseDeviceWatcher(OutputDetails details) : details_(std::move(details)) {}

  void run(std::stop_token stop, const std::function<void(DeviceEvent)>& notice) override {
    bool reported = false;
    while (!stop.stop_requested()) {
      auto session = pulse::Session::connect(kClientName);
      if (!session) {
        if (!reported) {
          log::warn(kTarget, "device_monitor_unavailable", {log::f("error", session.error().text)});
          reported = true;
        }
        system_clock().sleep_for(kReconnectDelay, stop);
        continue;
      }
      reported = false;
      watch(**session, stop, notice);
    }
  }

 private:
  // Watches one connection until it drops or the monitor is stopped.
  void watch(pulse::Session& session, std::stop_token stop,
             const std::function<void(DeviceEvent)>& notice) {
    auto [tx, rx] = make_channel<Change>();
    auto defaults = read_defaults(session, std::nullopt);
    if (!defaults) return;
    {
      auto lock = session.lock();
      pa_context_set_subscribe_callback(
          session.context(),
          [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
            static_cast<Sender<Change>*>(userdata)->try_send(Change{type, index});
          },
          &tx);
      auto mask = static_cast<pa_subscription_mask_t>(
          PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
      if (pa_operation* op = pa_context_subscribe(session.context(), mask, nullptr, nullptr)) {
        pa_operation_unref(op);
      }
    }
    while (!stop.stop_requested()) {
      std::optional<Change> change;
      RecvStatus status = rx.recv_for(change, kAliveCheck, stop);
      if (status == RecvStatus::Stopped) break;
      if (status == RecvStatus::Timeout) {
        if (!session.connected()) break;
        continue;
      }
      if (status != RecvStatus::Ok) break;
      handle(session, *change, *defaults, notice);
    }
    auto lock = session.lock();
    pa_context_set_subscribe_callback(session.context(), nullptr, nullptr);
  }

  // The server's defaults now. The default sink's details are kept from
  // `before` when only they cannot be read, so that a failed query is not
  // taken for another port.
  std::optional<Defaults> read_defaults(pulse::Session& session,
                                        const std::optional<Defaults>& before) {
    auto server = session.server_info();
    if (!server) return std::nullopt;
    Defaults now;
    now.devices.input = server->default_source;
    now.devices.output.name = server->default_sink;
    auto sink = session.sink(server->default_sink);
    if (sink && sink->has_value()) {
      const pulse::SinkInfo& info = **sink;
      now.sink_index = info.index;
      OutputDevice& output = now.devices.output;
      output.active_port = info.active_port;
      output.form_factor = pulse::property(info.properties, "device.form_factor");
      // PulseAudio's and PipeWire's names for the Bluetooth profile.
      output.bluetooth_profile = pulse::property(info.properties, "bluetooth.protocol");
      if (!output.bluetooth_profile) {
        output.bluetooth_profile = pulse::property(info.properties, "api.bluez5.profile");
      }
      if (details_) output = details_(std::move(output));
    } else if (before && before->devices.output.name == server->default_sink) {
      now.sink_index = before->sink_index;
      now.devices.output = before->devices.output;
    }
    return now;
  }

  void handle(pulse::Session& session, const Change& change, Defaults& defaults,
              const std::function<void(DeviceEvent)>& notice) {
    const auto facility = change.type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = change.type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool default_sink_changed = facility == PA_SUBSCRIPTION_EVENT_SINK &&
                                      kind == PA_SUBSCRIPTION_EVENT_CHANGE &&
                                      change.index == defaults.sink_index;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || default_sink_changed) {
      auto now = read_defaults(session, defaults);
      if (!now) return;
      for (const auto& event : default_device_changes(defaults.devices, now->devices)) {
        notice(event);
      }
      defaults = std::move(*now);
      return;
    }
    if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      notice(DeviceEvent::device_list_changed());
    }
  }

  OutputDetails details_;
};

}  // namespace

std::unique_ptr<DeviceWatcher> system_device_watcher(OutputDetails details) {
  return std::make_unique<PulseDeviceWatcher>(std::move(details));
}

}  // namespace velmor::audio
