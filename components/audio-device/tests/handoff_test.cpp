#include "audio-device/handoff.hpp"

#include <gtest/gtest.h>

#include "fake_endpoint_layer.hpp"
#include "util/log.hpp"

namespace velmor::audio {
namespace {

using testing::FakeEndpointLayer;

EndpointInfo input(std::string id, std::string name, AudioDeviceKind kind, bool is_output = false) {
  return {std::move(id), std::move(name), kind, is_output, true, std::nullopt, std::nullopt};
}

TEST(HandoffGuardMatches, ByIdOrByNameWithoutSuffixAndOnlyWhileActive) {
  struct Case {
    const char* what;
    std::optional<EndpointInfo> current;
    bool matches;
  } cases[] = {
      {"same id", input("bluez_input.AA", "Other", AudioDeviceKind::Bluetooth), true},
      {"same name without suffix",
       input("bluez_input.BB", "buds  hands-free", AudioDeviceKind::Bluetooth), true},
      {"not Bluetooth", input("bluez_input.AA", "Buds", AudioDeviceKind::Usb), false},
      {"an output", input("bluez_input.AA", "Buds", AudioDeviceKind::Bluetooth, true), false},
      {"another headset", input("bluez_input.CC", "Pods", AudioDeviceKind::Bluetooth), false},
  };
  for (const auto& c : cases) {
    HandoffRecord record("bluez_input.AA", "Buds Hands-Free AG Audio");
    EXPECT_EQ(handoff_guard_matches(record, c.current), c.matches) << c.what;
    // A record that failed once stays retired, even for its own endpoint.
    EXPECT_EQ(
        handoff_guard_matches(record, input("bluez_input.AA", "Buds", AudioDeviceKind::Bluetooth)),
        c.matches)
        << c.what;
  }
}

TEST(HandoffGuardMatches, AcceptedIdsAndMissingDefault) {
  HandoffRecord listed("a", "A", std::vector<std::string>{"x", "y"});
  EXPECT_TRUE(handoff_guard_matches(listed, input("y", "Y", AudioDeviceKind::Usb)));

  HandoffRecord empty_list("a", "A", std::vector<std::string>{});
  EXPECT_FALSE(handoff_guard_matches(empty_list, input("a", "A", AudioDeviceKind::Bluetooth)));
  EXPECT_FALSE(empty_list.inner.lock()->active);

  // No default input at all answers false and leaves the record active.
  HandoffRecord record("a", "A");
  EXPECT_FALSE(handoff_guard_matches(record, std::nullopt));
  EXPECT_TRUE(record.inner.lock()->active);
}

TEST(IsOwnBluetoothHandoff, AnEmptyOrDeadRegistryAsksNothing) {
  FakeEndpointLayer layer;
  EXPECT_FALSE(is_own_bluetooth_handoff(layer));
  {
    auto record = std::make_shared<HandoffRecord>("bluez_input.AA", "Buds");
    register_handoff(record);
  }  // dropped: only the registry's weak entry is left
  EXPECT_FALSE(is_own_bluetooth_handoff(layer));
  EXPECT_EQ(layer.default_input_calls, 0);
}

TEST(IsOwnBluetoothHandoff, AsksEveryLiveRecord) {
  FakeEndpointLayer layer;
  layer.set_default("bluez_input.AA", "Buds Hands-Free");
  auto own = std::make_shared<HandoffRecord>("bluez_input.AA", "Buds");
  auto other = std::make_shared<HandoffRecord>("bluez_input.CC", "Pods");
  register_handoff(own);
  register_handoff(other);
  EXPECT_TRUE(is_own_bluetooth_handoff(layer));
  // The other record was asked too, and is retired.
  EXPECT_FALSE(other->inner.lock()->active);
  EXPECT_TRUE(own->inner.lock()->active);

  // A server that cannot be asked counts as no default input.
  layer.default_input_answer = fail(AudioDeviceError{AudioDeviceErrorKind::AudioSystem, "down"});
  EXPECT_FALSE(is_own_bluetooth_handoff(layer));
}

TEST(BluetoothHandoffGuard, RestoresTheSavedInputOnlyWhileTheHandoffIsCurrent) {
  auto layer = std::make_shared<FakeEndpointLayer>();
  layer->set_default("bluez_input.AA", "Buds Hands-Free");
  {
    auto guard = std::make_shared<BluetoothHandoffGuard>(
        "capture", "alsa_input.builtin", std::make_shared<HandoffRecord>("bluez_input.AA", "Buds"),
        layer);
    auto second_holder = guard;
    guard.reset();
    EXPECT_TRUE(layer->set_default_calls.empty());  // a holder is left
  }
  EXPECT_EQ(layer->set_default_calls, std::vector<std::string>{"alsa_input.builtin"});

  // The user picked another input meanwhile: nothing is changed.
  layer->set_default_calls.clear();
  layer->set_default("alsa_input.usb", "USB Mic", "usb");
  {
    BluetoothHandoffGuard guard("capture", "alsa_input.builtin",
                                std::make_shared<HandoffRecord>("bluez_input.AA", "Buds"), layer);
  }
  EXPECT_TRUE(layer->set_default_calls.empty());

  // Nothing saved, or no record: nothing to do.
  layer->set_default("bluez_input.AA", "Buds");
  { BluetoothHandoffGuard guard("capture", std::nullopt, nullptr, layer); }
  { BluetoothHandoffGuard guard("capture", "alsa_input.builtin", nullptr, layer); }
  EXPECT_TRUE(layer->set_default_calls.empty());
}

TEST(BluetoothHandoffGuard, AFailedRestoreIsLoggedOnce) {
  log::Capture logs;
  auto layer = std::make_shared<FakeEndpointLayer>();
  layer->set_default("bluez_input.AA", "Buds");
  layer->set_default_failure = AudioDeviceError{AudioDeviceErrorKind::SetDefaultFailed,
                                                "Failed to set default endpoint: No such entity"};
  {
    BluetoothHandoffGuard guard("capture", "alsa_input.builtin",
                                std::make_shared<HandoffRecord>("bluez_input.AA", "Buds"), layer);
  }
  ASSERT_EQ(logs.count("bluetooth_input_restore_default_failed"), 1u);
  auto event = *logs.find("bluetooth_input_restore_default_failed");
  EXPECT_EQ(event.level, log::Level::Warn);
  EXPECT_EQ(event.target, "audio_device");
  EXPECT_EQ(event.field("error"),
            "Failed to set default device: Failed to set default endpoint: No such entity");
  EXPECT_EQ(event.field("device_id"), "alsa_input.builtin");
}

}  // namespace
}  // namespace velmor::audio
