#include "audio-actual/mic_devices.hpp"

#include <gtest/gtest.h>

#include "fake_device_layer.hpp"
#include "util/log.hpp"

namespace velmor::audio {
namespace {

using testing::FakeDevice;
using testing::FakeDeviceLayer;
using testing::named_device;

TEST(MonitorInputName, FiltersMonitorsNullAndDiscardingDevices) {
  struct Case {
    std::optional<std::string> id;
    const char* name;
    bool filtered;
  } cases[] = {
      {std::nullopt, "Monitor of Built-in Audio", true},
      {std::nullopt, "alsa_output.pci.analog-stereo.MONITOR", true},
      {std::nullopt, "Speakers (Monitor of )", true},
      {std::nullopt, "Monitor Speakers", false},
      {std::nullopt, "Studio monitoring mic", false},
      {std::nullopt, "Discard All Samples device", true},
      {std::nullopt, "Mic that can discard all samples", false},
      {std::string("Null"), "Microphone", true},
      {std::string("nulls"), "Microphone", false},
      {std::nullopt, "", false},
      // Only ASCII letters are folded.
      {std::nullopt, "MONİTOR OF x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_monitor_input_name(c.id, c.name), c.filtered) << c.name;
  }
}

TEST(ListMicDevices, NamesInLayerOrderOnceEach) {
  FakeDeviceLayer layer;
  auto described = std::make_shared<FakeDevice>("a", DeviceNames{std::nullopt, "Desc Only"});
  auto empty_names = std::make_shared<FakeDevice>("b", DeviceNames{"", ""});
  auto undescribed1 = std::make_shared<FakeDevice>("c", std::nullopt);
  auto undescribed2 = std::make_shared<FakeDevice>("d", std::nullopt);
  auto twin1 = named_device("Headset");
  auto twin2 = named_device("Headset");
  auto monitor = named_device("Monitor of Speakers");
  auto null_id = std::make_shared<FakeDevice>("NULL", DeviceNames{"Null Input", std::nullopt});
  auto output = std::make_shared<FakeDevice>("o", DeviceNames{"Speakers", std::nullopt},
                                             StreamConfig{}, false);
  layer.inputs = {described, empty_names,  undescribed1, twin1,
                  monitor,   undescribed2, twin2,        null_id};
  layer.outputs = {output};

  EXPECT_EQ(list_mic_devices(layer),
            (std::vector<std::string>{"Desc Only", "", "Unknown Microphone", "Headset"}));
}

TEST(ListMicDevices, EnumerationFailureIsLoggedAndGivesNothing) {
  log::Capture logs;
  FakeDeviceLayer layer;
  EXPECT_TRUE(list_mic_devices(layer).empty());
  EXPECT_EQ(logs.count("mic_list_devices_failed"), 0u);  // no device is no failure

  layer.enumeration_failure = LayerError{"backend_specific", "Connection refused"};
  EXPECT_TRUE(list_mic_devices(layer).empty());
  auto event = logs.find("mic_list_devices_failed");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->level, log::Level::Error);
  EXPECT_EQ(event->target, "audio_actual::mic");
  EXPECT_EQ(event->field("error"), "Connection refused");
}

TEST(DefaultMicName, FallsBackToUnknownMicrophone) {
  FakeDeviceLayer layer;
  layer.inputs = {named_device("Other Mic")};
  EXPECT_EQ(default_mic_name(layer), "Unknown Microphone");  // no default
  layer.default_input = std::make_shared<FakeDevice>("x", std::nullopt);
  EXPECT_EQ(default_mic_name(layer), "Unknown Microphone");  // cannot be described
  layer.default_input = std::make_shared<FakeDevice>("x", DeviceNames{"", std::nullopt});
  EXPECT_EQ(default_mic_name(layer), "Unknown Microphone");  // empty name
  layer.default_input = named_device("Monitor of Speakers");
  EXPECT_EQ(default_mic_name(layer), "Unknown Microphone");  // filtered
  layer.default_input = named_device("Built-in Mic");
  EXPECT_EQ(default_mic_name(layer), "Built-in Mic");
}

class OpenMic : public ::testing::Test {
 protected:
  std::string opened_name(const std::optional<std::string>& requested,
                          const std::vector<std::string>& skip = {}) {
    auto opened = open_mic(layer, requested, skip);
    if (!opened) return "error: " + format_capture_error(opened.error());
    return device_display_name(*opened->device) + " (" + opened->device->id().value_or("?") + ")";
  }

  FakeDeviceLayer layer;
  log::Capture logs;
};

TEST_F(OpenMic, RequestedThenDefaultThenTheOthers) {
  auto builtin = named_device("Built-in Mic");
  auto usb = named_device("USB Mic");
  layer.inputs = {usb, builtin};
  layer.default_input = builtin;

  EXPECT_EQ(opened_name("USB Mic"), "USB Mic (id:USB Mic)");
  EXPECT_EQ(opened_name(std::nullopt), "Built-in Mic (id:Built-in Mic)");
  // A requested name that contains ".monitor" never becomes a candidate.
  EXPECT_EQ(opened_name("speakers.Monitor"), "Built-in Mic (id:Built-in Mic)");
  EXPECT_EQ(logs.count("mic_candidate_device_unresolved"), 0u);
  // Skipping the default opens the first other enumerated device.
  EXPECT_EQ(opened_name(std::nullopt, {"Built-in Mic"}), "USB Mic (id:USB Mic)");

  auto info = logs.find("mic_input_initialized");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->field("brenlow.audio.sample_rate_hz"), "16000");
}

TEST_F(OpenMic, UnknownRequestIsLoggedAndTheDefaultOpened) {
  layer.inputs = {named_device("Built-in Mic")};
  layer.default_input = layer.inputs[0];
  EXPECT_EQ(opened_name("Gone Mic"), "Built-in Mic (id:Built-in Mic)");
  auto warn = logs.find("mic_candidate_device_unresolved");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->level, log::Level::Warn);
  EXPECT_EQ(warn->field("device_name"), "Gone Mic");
}

TEST_F(OpenMic, TheDefaultIsFoundByIdAmongTwins) {
  auto first = named_device("Headset");
  auto second = std::make_shared<FakeDevice>("id:second", DeviceNames{"Headset", std::nullopt});
  layer.inputs = {first, second};
  layer.default_input =
      std::make_shared<FakeDevice>("id:second", DeviceNames{"Headset", std::nullopt});
  EXPECT_EQ(opened_name(std::nullopt), "Headset (id:second)");
  // Not the default: the first of two equal names is taken.
  layer.default_input = named_device("Elsewhere");
  EXPECT_EQ(opened_name("Headset"), "Headset (id:Headset)");
}

TEST_F(OpenMic, ValidationAndConfigurationFailures) {
  auto null_device = std::make_shared<FakeDevice>("nULL", DeviceNames{"Plain Mic", std::nullopt});
  auto broken = named_device("Broken Mic");
  broken->config_failure = LayerError{"device_not_available", "gone"};
  auto good = named_device("Good Mic");
  layer.inputs = {null_device, broken, good};

  EXPECT_EQ(opened_name("Plain Mic"), "Good Mic (id:Good Mic)");
  auto failed = logs.find("mic_default_input_config_failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->field("device_name"), "Broken Mic");
  EXPECT_EQ(failed->field("error.type"), "device_not_available");
  EXPECT_EQ(failed->field("error"), "gone");
}

TEST_F(OpenMic, NoDeviceAtAllOrNoneUsable) {
  EXPECT_EQ(opened_name(std::nullopt), "error: no input device found");
  layer.inputs = {named_device("Monitor of Speakers"), named_device("Discard all samples")};
  EXPECT_EQ(opened_name(std::nullopt), "error: mic_open_failed");
  layer.inputs = {named_device("Mic")};
  EXPECT_EQ(opened_name(std::nullopt, {"Mic"}), "error: mic_open_failed");
}

}  // namespace
}  // namespace velmor::audio
