#include "device-monitor/device_monitor.hpp"

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/faked_port.hpp"
#include "support/pulse_test_env.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;
using testing::shell;
using Kind = DeviceEvent::Kind;
using testing::FakedPort;

class DeviceMonitorOnPulse : public testing::PulseTestEnv {
 protected:
  // The next event within two seconds, if any.
  std::optional<DeviceEvent> next(Receiver<DeviceEvent>& rx) {
    std::optional<DeviceEvent> e;
    rx.recv_for(e, 2s);
    return e;
  }
};

TEST_F(DeviceMonitorOnPulse, ReportsNewDevicesAndChangedDefaults) {
  auto [tx, rx] = make_channel<DeviceEvent>();
  DeviceMonitorHandle monitor = spawn_device_monitor(std::move(tx));
  std::this_thread::sleep_for(200ms);  // let it subscribe

  ASSERT_FALSE(add_null_sink("velmor_monitored").empty());
  auto added = next(rx);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->kind, Kind::DeviceListChanged);

  shell("pactl set-default-sink velmor_monitored");
  auto output = next(rx);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->kind, Kind::DefaultOutputChanged);

  shell("pactl set-default-source velmor_monitored.monitor");
  auto input = next(rx);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->kind, Kind::DefaultInputChanged);
}

TEST_F(DeviceMonitorOnPulse, AnotherActivePortOfTheDefaultSinkIsANewDefaultOutput) {
  const std::string sink = "velmor_laptop_jack";
  ASSERT_FALSE(add_null_sink(sink).empty());
  shell("pactl set-default-sink " + sink);
  FakedPort port(sink);
  port.set("analog-output-speaker");
  auto [tx, rx] = make_channel<DeviceEvent>();
  DeviceMonitorHandle monitor =
      spawn_device_monitor(std::move(tx), system_device_watcher(port.details()));
  // The monitor knows the speakers' port before the headphones come.
  ASSERT_TRUE(audio::testing::eventually([&] { return port.reads() > 0; }));

  // The sink changes (its volume, as the server reports it) until the
  // monitor, once subscribed, has looked at its port.
  const auto output_change_after = [&](const std::optional<std::string>& new_port) {
    port.set(new_port);
    for (int volume = 0; volume < 10; ++volume) {
      shell("pactl set-sink-volume " + sink + " " + std::to_string(60 + volume) + "%");
      while (auto e = next(rx)) {
        if (e->kind == Kind::DefaultOutputChanged) return e;
      }
    }
    return std::optional<DeviceEvent>();
  };
  EXPECT_EQ(output_change_after("analog-output-headphones"),
            DeviceEvent::default_output_changed(true));
  EXPECT_EQ(output_change_after("analog-output-speaker"),
            DeviceEvent::default_output_changed(false));

  // Another sink's changes, and the default sink's without another port,
  // are no new output.
  shell("pactl set-sink-volume " + audio::testing::test_speaker() + " 70%");
  shell("pactl set-sink-volume " + sink + " 75%");
  std::optional<DeviceEvent> quiet;
  while (auto e = next(rx)) {
    if (e->kind == Kind::DefaultOutputChanged) quiet = e;
  }
  EXPECT_FALSE(quiet) << debug_text(*quiet);
}

}  // namespace
}  // namespace velmor::audio
