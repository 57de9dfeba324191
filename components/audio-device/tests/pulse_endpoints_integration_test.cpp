#include <gtest/gtest.h>

#include "audio-device/endpoints.hpp"
#include "audio-device/handoff.hpp"
#include "support/pulse_test_env.hpp"

namespace velmor::audio {
namespace {

using testing::shell;
using testing::test_mic;
using testing::test_speaker;

class PulseEndpoints : public testing::PulseTestEnv {};

TEST_F(PulseEndpoints, ListsTheTestDevicesWithoutMonitors) {
  auto endpoints = list_endpoints();
  ASSERT_TRUE(endpoints) << format_audio_device_error(endpoints.error());
  bool speaker = false, mic = false;
  for (const auto& e : *endpoints) {
    EXPECT_EQ(e.id.find(".monitor"), std::string::npos) << e.id;
    if (e.id == test_speaker()) {
      speaker = true;
      EXPECT_TRUE(e.is_output && e.is_default);
      EXPECT_EQ(e.kind, AudioDeviceKind::Virtual);
      EXPECT_TRUE(e.volume.has_value());
    }
    if (e.id == test_mic()) {
      mic = true;
      EXPECT_TRUE(!e.is_output && e.is_default);
    }
  }
  EXPECT_TRUE(speaker && mic);
}

TEST_F(PulseEndpoints, BluetoothSourceIsClassifiedAndTheSavedInputRestored) {
  ASSERT_FALSE(add_remap_source("velmor_bt_headset",
                                "device.description='Buds Hands-Free AG Audio' "
                                "device.bus=bluetooth")
                   .empty());
  shell("pactl set-default-source velmor_bt_headset");

  auto current = default_capture_endpoint();
  ASSERT_TRUE(current && current->has_value());
  EXPECT_EQ((*current)->id, "velmor_bt_headset");
  EXPECT_EQ((*current)->name, "Buds Hands-Free AG Audio");
  EXPECT_EQ((*current)->kind, AudioDeviceKind::Bluetooth);

  auto record = std::make_shared<HandoffRecord>("velmor_bt_headset", "Buds");
  register_handoff(record);
  EXPECT_TRUE(is_own_bluetooth_handoff());
  { BluetoothHandoffGuard guard("capture", test_mic(), record); }
  EXPECT_EQ(shell("pactl get-default-source"), test_mic());
}

}  // namespace
}  // namespace velmor::audio
