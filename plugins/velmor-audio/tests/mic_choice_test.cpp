// Parsed before any header that declares std::quoted, which would otherwise
// capture the unqualified quoted() calls of the debug-text helpers.
#include "util/debug_text.hpp"  // IWYU pragma: keep

#include "velmor-audio/mic_choice.hpp"

#include <gtest/gtest.h>

#include "util/log.hpp"

namespace velmor::recording {
namespace {

using C = EndpointClass;

class FakeMicDevices : public MicDevices {
 public:
  std::optional<CaptureEndpoint> current;
  std::vector<CaptureEndpoint> endpoints;
  std::vector<std::string> backend_names;
  int calls = 0;

  std::optional<CaptureEndpoint> default_capture_endpoint() override {
    ++calls;
    return current;
  }
  std::vector<CaptureEndpoint> list_capture_endpoints() override {
    ++calls;
    return endpoints;
  }
  std::vector<std::string> list_mic_devices() override {
    ++calls;
    return backend_names;
  }
};

const CaptureEndpoint kHeadset{"bt", "WH-1000 Hands-Free", C::Bluetooth};

TEST(MicChoice, PicksTheBestRankedMicrophoneOtherThanTheDefault) {
  struct Case {
    const char* name;
    std::vector<CaptureEndpoint> endpoints;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"built-in beats USB whatever the order",
       {{"u", "USB Mic", C::Usb}, {"b", "Internal Mic", C::BuiltIn}},
       "Internal Mic"},
      {"a line input without mic is dropped",
       {{"u1", "USB Line In", C::Usb}, {"u2", "USB Audio", C::Usb}},
       "USB Audio"},
      {"mic in the name wins among equals, even listed second",
       {{"u1", "USB Audio", C::Usb}, {"u2", "USB Microphone", C::Usb}},
       "USB Microphone"},
      {"of equal candidates the first listed wins",
       {{"p1", "Front Mic", C::Pci}, {"p2", "Rear Mic", C::BuiltIn}},
       "Front Mic"},
      {"mic overrides the reject words", {{"o", "Stereo Mix Mic", C::Other}}, "Stereo Mix Mic"},
      {"upper-case reject words are still rejected",
       {{"o", "MONITOR OF Speakers", C::Other}, {"d", "HDMI Input", C::Display}},
       "HDMI Input"},
      {"Bluetooth and virtual inputs never replace",
       {{"b2", "Other Headset Mic", C::Bluetooth}, {"v", "Virtual Mic", C::Virtual}},
       std::nullopt},
      {"the default itself is skipped", {kHeadset}, std::nullopt},
      {"other beats nothing", {{"x", "Capture", C::Other}}, "Capture"},
  };
  for (const auto& c : cases) {
    const auto picked = pick_replacement_mic(c.endpoints, "bt");
    EXPECT_EQ(picked ? std::optional(picked->name) : std::nullopt, c.expected) << c.name;
  }
}

TEST(MicChoice, ABluetoothDefaultIsReplacedOnlyByANameTheBackendKnows) {
  {
    log::Capture logs;
    FakeMicDevices devices;
    devices.current = kHeadset;
    devices.endpoints = {kHeadset, {"b", "Internal Microphone", C::BuiltIn}};
    devices.backend_names = {"WH-1000 Hands-Free", "Internal Microphone"};
    EXPECT_EQ(choose_microphone(std::nullopt, devices), "Internal Microphone");
    auto e = logs.find("bluetooth_default_mic_replaced");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->target, "velmor_audio::devices");
    EXPECT_EQ(e->field("device"), "Internal Microphone");
  }
  {
    log::Capture logs;
    FakeMicDevices devices;
    devices.current = kHeadset;
    devices.endpoints = {{"b", "Internal Microphone", C::BuiltIn}};
    devices.backend_names = {"internal microphone"};  // differs in case only
    EXPECT_EQ(choose_microphone(std::nullopt, devices), std::nullopt);
    auto e = logs.find("bluetooth_default_mic_replacement_unavailable");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->level, log::Level::Warn);
    EXPECT_EQ(e->field("device"), "Internal Microphone");
  }
}

TEST(MicChoice, QuietFallbacksToTheDefaultInput) {
  struct Case {
    const char* name;
    std::optional<CaptureEndpoint> current;
    std::vector<CaptureEndpoint> endpoints;
  };
  const Case cases[] = {
      {"no default input", std::nullopt, {{"b", "Internal Mic", C::BuiltIn}}},
      {"a default that is not Bluetooth",
       CaptureEndpoint{"u", "USB Mic", C::Usb},
       {{"b", "Internal Mic", C::BuiltIn}}},
      {"no other capture endpoint", kHeadset, {kHeadset}},
  };
  for (const auto& c : cases) {
    log::Capture logs;
    FakeMicDevices devices;
    devices.current = c.current;
    devices.endpoints = c.endpoints;
    devices.backend_names = {"Internal Mic"};
    EXPECT_EQ(choose_microphone(std::nullopt, devices), std::nullopt) << c.name;
    EXPECT_TRUE(logs.events().empty()) << c.name;
  }
}

TEST(MicChoice, ANamedDeviceIsUsedAsGivenWithoutAsking) {
  log::Capture logs;
  FakeMicDevices devices;
  devices.current = kHeadset;
  EXPECT_EQ(choose_microphone(std::string("Whatever the Page Says "), devices),
            "Whatever the Page Says ");
  EXPECT_EQ(devices.calls, 0);
  EXPECT_TRUE(logs.events().empty());
}

}  // namespace
}  // namespace velmor::recording
