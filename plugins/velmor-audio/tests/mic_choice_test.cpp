/*
 * Checks how a substitute is chosen when the default microphone is a Bluetooth one, first the
 * ranking alone and then the whole decision. The tables write endpoints in short form, and these
 * are converted before pick_replacement_mic or a scripted device list sees them. choose_microphone
 * gets its facts from that list, so no audio hardware is involved. Log captures show which outcome
 * was announced and which stayed quiet.
 */
#include "velmor-audio/mic_choice.hpp"

#include <gtest/gtest.h>

#include "util/log.hpp"

namespace velmor::audio_plugin {
namespace {

using C = audio::AudioDeviceKind;

// An endpoint as the tables write it: id, friendly name, class.
struct Ep {
  std::string id;
  std::string name;
  C kind;
  // Implicit on purpose: infos() and the assignment to FakeMicDevices::current both rely on this
  // conversion.
  operator audio::EndpointInfo() const {
    audio::EndpointInfo info;
    info.id = id;
    info.name = name;
    info.kind = kind;
    return info;
  }
};
using Eps = std::vector<Ep>;

std::vector<audio::EndpointInfo> infos(const Eps& eps) {
  // The braces hold an iterator range, so the vector converts the entries one by one and keeps
  // their order, which the tie-breaking cases depend on.
  return {eps.begin(), eps.end()};
}

class FakeMicDevices : public MicDevices {
 public:
  std::optional<audio::EndpointInfo> current;
  std::vector<audio::EndpointInfo> endpoints;
  std::vector<std::string> backend_names;
  // Raised by each of the three queries, so zero proves that no device was asked about.
  int calls = 0;

  std::optional<audio::EndpointInfo> default_capture_endpoint() override {
    ++calls;
    return current;
  }
  std::vector<audio::EndpointInfo> list_capture_endpoints() override {
    ++calls;
    return endpoints;
  }
  std::vector<std::string> list_mic_devices() override {
    ++calls;
    return backend_names;
  }
};

// Its id "bt" is the one the ranking test passes as the default to skip.
const Ep kHeadset{"bt", "WH-1000 Hands-Free", C::Bluetooth};

TEST(MicChoice, PicksTheBestRankedMicrophoneOtherThanTheDefault) {
  struct Case {
    const char* name;
    Eps endpoints;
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
      {"mic overrides the reject words", {{"o", "Stereo Mix Mic", C::Unknown}}, "Stereo Mix Mic"},
      {"upper-case reject words are still rejected",
       {{"o", "MONITOR OF Speakers", C::Unknown}, {"d", "HDMI Input", C::Hdmi}},
       "HDMI Input"},
      {"Bluetooth and virtual inputs never replace",
       {{"b2", "Other Headset Mic", C::Bluetooth}, {"v", "Virtual Mic", C::Virtual}},
       std::nullopt},
      {"the default itself is skipped", {kHeadset}, std::nullopt},
      {"other beats nothing", {{"x", "Capture", C::Unknown}}, "Capture"},
  };
  for (const auto& c : cases) {
    // Only kHeadset carries the id "bt"; the other Bluetooth entry has the id "b2", so its class
    // must rule it out, not its id.
    const auto picked = pick_replacement_mic(infos(c.endpoints), "bt");
    EXPECT_EQ(picked ? std::optional(picked->name) : std::nullopt, c.expected) << c.name;
  }
}

TEST(MicChoice, ABluetoothDefaultIsReplacedOnlyByANameTheBackendKnows) {
  {
    log::Capture logs;
    FakeMicDevices devices;
    // The conversion is spelled out here; endpoints and backend_names are separate lists because a
    // pick must appear by name in the second one to be used.
    devices.current = audio::EndpointInfo(kHeadset);
    devices.endpoints = infos({kHeadset, {"b", "Internal Microphone", C::BuiltIn}});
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
    devices.current = audio::EndpointInfo(kHeadset);
    devices.endpoints = infos({{"b", "Internal Microphone", C::BuiltIn}});
    devices.backend_names = {"internal microphone"};  // differs in case only
    // The names are compared exactly, so the pick is given up and the default stays; the warning
    // still names the microphone that could not be used.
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
    std::optional<Ep> current;
    Eps endpoints;
  };
  const Case cases[] = {
      {"no default input", std::nullopt, {{"b", "Internal Mic", C::BuiltIn}}},
      {"a default that is not Bluetooth",
       Ep{"u", "USB Mic", C::Usb},
       {{"b", "Internal Mic", C::BuiltIn}}},
      {"no other capture endpoint", kHeadset, {kHeadset}},
  };
  for (const auto& c : cases) {
    log::Capture logs;
    FakeMicDevices devices;
    if (c.current) devices.current = *c.current;
    devices.endpoints = infos(c.endpoints);
    // The backend knows the built-in microphone, so in the first two cases an empty answer comes
    // from the check of the default, not from an unknown name.
    devices.backend_names = {"Internal Mic"};
    EXPECT_EQ(choose_microphone(std::nullopt, devices), std::nullopt) << c.name;
    EXPECT_TRUE(logs.events().empty()) << c.name;
  }
}

TEST(MicChoice, ANamedDeviceIsUsedAsGivenWithoutAsking) {
  log::Capture logs;
  FakeMicDevices devices;
  devices.current = audio::EndpointInfo(kHeadset);
  // A Bluetooth default would normally start a replacement, and the backend list is empty; the
  // name still comes back with its capitals and trailing space.
  EXPECT_EQ(choose_microphone(std::string("Whatever the Page Says "), devices),
            "Whatever the Page Says ");
  EXPECT_EQ(devices.calls, 0);
  EXPECT_TRUE(logs.events().empty());
}

}  // namespace
}  // namespace velmor::audio_plugin
