#include "device-monitor/device_monitor.hpp"

#include <gtest/gtest.h>

#include "support/pulse_test_env.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;
using testing::shell;
using Kind = DeviceEvent::Kind;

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

}  // namespace
}  // namespace velmor::audio
