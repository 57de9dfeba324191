#include "audio-device/endpoints.hpp"

#include <gtest/gtest.h>

#include "fake_endpoint_layer.hpp"

namespace velmor::audio {
namespace {

using testing::FakeEndpointLayer;

EndpointProps props(std::optional<std::string> bus, std::optional<std::string> api = std::nullopt,
                    std::optional<std::string> form_factor = std::nullopt,
                    std::optional<std::string> device_class = std::nullopt) {
  EndpointProps e;
  e.id = "x";
  e.bus = std::move(bus);
  e.api = std::move(api);
  e.form_factor = std::move(form_factor);
  e.device_class = std::move(device_class);
  return e;
}

TEST(Classification, BusDecidesFirstThenTheName) {
  struct Case {
    EndpointProps endpoint;
    const char* name;
    AudioDeviceKind kind;
  } cases[] = {
      // The bus wins over the name.
      {props("bluetooth"), "Headset", AudioDeviceKind::Bluetooth},
      {props(std::nullopt, "bluez"), "Headset", AudioDeviceKind::Bluetooth},
      {props("usb"), "Bluetooth Adapter Audio", AudioDeviceKind::Usb},
      {props("pci", "alsa", "internal"), "HDMI Output", AudioDeviceKind::BuiltIn},
      {props("pci"), "Sound Blaster", AudioDeviceKind::Pci},
      {props(std::nullopt, std::nullopt, std::nullopt, "abstract"), "Null Output",
       AudioDeviceKind::Virtual},
      // No bus, or one no rule knows: the name alone.
      {props(std::nullopt), "High Definition Audio Device", AudioDeviceKind::BuiltIn},
      {props("firewire"), "HDMI", AudioDeviceKind::Hdmi},
      {props("xy"), "DisplayPort", AudioDeviceKind::Hdmi},
      {props(std::nullopt), "Realtek USB Headset", AudioDeviceKind::Usb},
      {props(std::nullopt), "USB Bluetooth dongle", AudioDeviceKind::Bluetooth},
      {props(std::nullopt), "Jabra Hands-Free", AudioDeviceKind::Bluetooth},
      {props(std::nullopt), "REALTEK Audio", AudioDeviceKind::BuiltIn},
      {props(std::nullopt), "Studio Mic", AudioDeviceKind::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_audio_device(c.endpoint, c.name), c.kind) << c.name;
  }
}

TEST(Classification, BusTokenRules) {
  struct Case {
    const char* token;
    std::optional<AudioDeviceKind> kind;
  } cases[] = {
      {"BTHHFENUM", AudioDeviceKind::Bluetooth},
      {"bthenum", AudioDeviceKind::Bluetooth},
      {"USB", AudioDeviceKind::Usb},
      {"pci", AudioDeviceKind::Pci},
      {"SWD", AudioDeviceKind::Virtual},
      {"root", AudioDeviceKind::Virtual},
      {"HDAUDIO", AudioDeviceKind::BuiltIn},
      {"IntelAudio", AudioDeviceKind::BuiltIn},
      {"bt", std::nullopt},
      {"", std::nullopt},
      {"usbx", std::nullopt},
      {"acpi", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_bus_token(c.token), c.kind) << c.token;
}

TEST(HandsFreeSuffix, IsCutAndTheRestTrimmed) {
  struct Case {
    const char* name;
    const char* stripped;
  } cases[] = {
      {"WH-1000XM4 Hands-Free AG Audio", "wh-1000xm4"},
      {"  Jabra Evolve   Hands-Free", "jabra evolve"},
      {"Pixel Buds Handsfree", "pixel buds"},
      {"AirPods hands free", "airpods"},
      {"Headset (Hands-Free AG Audio)", "headset (hands-free ag audio)"},
      {" Hands-Free", ""},
      {"  Studio Mic  ", "  studio mic  "},
      {"ÄÖÜ Hands-Free", "äöü"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_hands_free_suffix(c.name), c.stripped) << c.name;
}

TEST(DefaultCaptureEndpoint, AnswersNoneErrorsOrTheClassifiedInput) {
  FakeEndpointLayer layer;
  auto none = default_capture_endpoint(layer);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  layer.default_input_answer =
      fail(AudioDeviceError{AudioDeviceErrorKind::AudioSystem, "connection refused"});
  auto failed = default_capture_endpoint(layer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_audio_device_error(failed.error()), "Audio system error: connection refused");

  EndpointProps nameless;
  nameless.id = "bluez_input.1";
  layer.default_input_answer = std::optional<EndpointProps>(nameless);
  auto unnamed = default_capture_endpoint(layer);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(format_audio_device_error(unnamed.error()),
            "Failed to enumerate devices: Device name is null");

  layer.set_default("bluez_input.1", "Buds Hands-Free");
  auto got = default_capture_endpoint(layer);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, (EndpointInfo{"bluez_input.1", "Buds Hands-Free", AudioDeviceKind::Bluetooth,
                                 false, true, std::nullopt, std::nullopt}));
}

TEST(ListEndpoints, FlagsDefaultsAndKeepsVolumeForOutputsOnly) {
  FakeEndpointLayer layer;
  EndpointLayer::Listing listing;
  EndpointProps speaker = props("pci", "alsa", "internal");
  speaker.id = "alsa_output.pci";
  speaker.name = "Built-in Audio";
  speaker.is_output = true;
  speaker.volume = 0.5f;
  speaker.muted = false;
  EndpointProps mic = props("usb");
  mic.id = "alsa_input.usb";
  mic.name = "USB Mic";
  mic.volume = 0.9f;  // never reported for an input
  EndpointProps nameless = props("usb");
  nameless.id = "alsa_input.nameless";
  listing.endpoints = {speaker, mic, nameless};
  listing.default_output_id = "alsa_output.pci";
  listing.default_input_id = "elsewhere";
  layer.list_answer = listing;

  auto got = list_endpoints(layer);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], (EndpointInfo{"alsa_output.pci", "Built-in Audio", AudioDeviceKind::BuiltIn,
                                     true, true, 0.5f, false}));
  EXPECT_EQ((*got)[1], (EndpointInfo{"alsa_input.usb", "USB Mic", AudioDeviceKind::Usb, false,
                                     false, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace velmor::audio
