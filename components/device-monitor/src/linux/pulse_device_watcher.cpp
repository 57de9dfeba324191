// Device changes from the audio server's subscription: a change of the server
// (its default sink or source), and sinks or sources that come or go. The
// subscription's callback runs on the connection's thread and only queues a
// note; the queries that tell what changed run on the monitor thread.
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
};

class PulseDeviceWatcher final : public DeviceWatcher {
 public:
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
    auto server = session.server_info();
    if (!server) return;
    ServerDefaults defaults{server->default_source, server->default_sink};
    {
      auto lock = session.lock();
      pa_context_set_subscribe_callback(
          session.context(),
          [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
            static_cast<Sender<Change>*>(userdata)->try_send(Change{type});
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
      handle(session, *change, defaults, notice);
    }
    auto lock = session.lock();
    pa_context_set_subscribe_callback(session.context(), nullptr, nullptr);
  }

  struct ServerDefaults {
    std::string source;
    std::string sink;
  };

  void handle(pulse::Session& session, const Change& change, ServerDefaults& defaults,
              const std::function<void(DeviceEvent)>& notice) {
    auto facility = change.type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto kind = change.type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      auto server = session.server_info();
      if (!server) return;
      if (server->default_source != defaults.source) {
        defaults.source = server->default_source;
        notice(DeviceEvent::default_input_changed());
      }
      if (server->default_sink != defaults.sink) {
        defaults.sink = server->default_sink;
        std::optional<bool> headphone;
        if (auto sink = session.sink(defaults.sink); sink && sink->has_value()) {
          headphone = is_headphone_output(
              pulse::property((*sink)->properties, "device.form_factor"), (*sink)->active_port);
        }
        notice(DeviceEvent::default_output_changed(headphone));
      }
      return;
    }
    if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      notice(DeviceEvent::device_list_changed());
    }
  }
};

}  // namespace

std::unique_ptr<DeviceWatcher> system_device_watcher() {
  return std::make_unique<PulseDeviceWatcher>();
}

}  // namespace velmor::audio
