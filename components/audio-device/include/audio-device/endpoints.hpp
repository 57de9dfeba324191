// Audio endpoints as the rest of the system sees them: their id and friendly
// name, their class, the default input, and names without hands-free
// suffixes.
//
// An endpoint is one sink (output) or one source (input) of the audio
// server; monitor sources are not endpoints. Its id is the server's name for
// it, its friendly name the server's description.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmor::audio {

enum class AudioDeviceErrorKind {
  DeviceNotFound,
  EnumerationFailed,
  DefaultDeviceFailed,
  SetDefaultFailed,
  PlatformNotSupported,
  AudioSystem,
};

struct AudioDeviceError {
  AudioDeviceErrorKind kind = AudioDeviceErrorKind::AudioSystem;
  std::string text;
  bool operator==(const AudioDeviceError&) const = default;
};

// "Failed to set default device: " + text, and so on.
std::string format_audio_device_error(const AudioDeviceError& error);
std::string debug_text(const AudioDeviceError& error);

enum class AudioDeviceKind : uint8_t {
  BuiltIn = 0,
  Usb = 1,
  Bluetooth = 2,
  Hdmi = 3,
  Pci = 4,
  Virtual = 5,
  Unknown = 6,
};

std::string_view audio_device_kind_name(AudioDeviceKind kind);

// What the audio server tells about one endpoint.
struct EndpointProps {
  std::string id;
  std::optional<std::string> name;  // absent: the endpoint has no friendly name
  bool is_output = false;
  std::optional<std::string> bus;           // device.bus
  std::optional<std::string> form_factor;   // device.form_factor
  std::optional<std::string> api;           // device.api
  std::optional<std::string> device_class;  // device.class
  std::optional<float> volume;              // outputs only, when readable
  std::optional<bool> muted;                // outputs only, when readable
};

struct EndpointInfo {
  std::string id;
  std::string name;
  AudioDeviceKind kind = AudioDeviceKind::Unknown;
  bool is_output = false;
  bool is_default = false;
  std::optional<float> volume;
  std::optional<bool> muted;
  bool operator==(const EndpointInfo&) const = default;
};

// The endpoint layer over the audio server; a scripted fake stands in for
// tests.
class EndpointLayer {
 public:
  virtual ~EndpointLayer() = default;
  // The default input; none when the server has no default source.
  virtual Result<std::optional<EndpointProps>, AudioDeviceError> default_input() = 0;
  // The active endpoints of both directions with the ids of the two defaults.
  struct Listing {
    std::vector<EndpointProps> endpoints;
    std::optional<std::string> default_input_id;
    std::optional<std::string> default_output_id;
  };
  virtual Result<Listing, AudioDeviceError> list() = 0;
  // Makes `id` the default input for every role.
  virtual Result<void, AudioDeviceError> set_default_input(const std::string& id) = 0;
};

// The audio server's endpoint layer (shared, stateless between calls).
std::shared_ptr<EndpointLayer> system_endpoint_layer();

// The id of an endpoint.
Result<std::string, AudioDeviceError> get_endpoint_id(const EndpointProps& endpoint);
// Its friendly name; EnumerationFailed "Device name is null" when it has none.
Result<std::string, AudioDeviceError> get_endpoint_name(const EndpointProps& endpoint);

// The Windows-style bus token for an endpoint's server properties ("bthenum",
// "usb", "pci", "hdaudio", "root", …), when the properties tell one.
std::optional<std::string> bus_token(const EndpointProps& endpoint);
// The bus rules alone: a class, or none to leave the decision to the name.
std::optional<AudioDeviceKind> classify_bus_token(std::string_view token);
// The name rules alone.
AudioDeviceKind classify_device_name(std::string_view name);
// The bus decides first, the name second. Never fails.
AudioDeviceKind classify_audio_device(const EndpointProps& endpoint, std::string_view name);

// The current default input as an EndpointInfo (is_default true, no volume).
Result<std::optional<EndpointInfo>, AudioDeviceError> default_capture_endpoint(
    EndpointLayer& layer);
Result<std::optional<EndpointInfo>, AudioDeviceError> default_capture_endpoint();

// The active endpoints of both directions, each classified and flagged.
Result<std::vector<EndpointInfo>, AudioDeviceError> list_endpoints(EndpointLayer& layer);
Result<std::vector<EndpointInfo>, AudioDeviceError> list_endpoints();

// Lower-cases a device name and removes a hands-free suffix, trimming what is
// left; without a suffix the lower-cased name comes back untrimmed.
std::string strip_hands_free_suffix(std::string_view name);

}  // namespace velmor::audio
