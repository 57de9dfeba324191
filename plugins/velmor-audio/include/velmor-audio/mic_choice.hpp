// Which input device a recording opens. The page may name one; otherwise the
// default input is used, unless it is a Bluetooth headset, whose microphone
// would drag the headset into its low-quality hands-free mode: then another
// microphone of the machine is taken when the capture backend can open it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio-device/endpoints.hpp"

namespace velmor::audio_plugin {

// Names of inputs that carry playback rather than a microphone; "mic" in a
// name overrides them.
inline constexpr std::array<std::string_view, 9> kMicRejectWords = {
    "line in",  "line-in",    "stereo mix", "wave out mix", "what u hear",
    "loopback", "monitor of", "s/pdif",     "spdif"};

// What the choice asks of the device layer. Each call answers what it can;
// failures show up as absent or empty.
class MicDevices {
 public:
  virtual ~MicDevices() = default;
  virtual std::optional<audio::EndpointInfo> default_capture_endpoint() = 0;
  // The active capture endpoints, in the server's order.
  virtual std::vector<audio::EndpointInfo> list_capture_endpoints() = 0;
  // Input names as the capture backend opens them.
  virtual std::vector<std::string> list_mic_devices() = 0;
};

// The audio server's endpoints and the microphone source's device list.
std::unique_ptr<MicDevices> system_mic_devices();

// The best replacement among `endpoints` for the Bluetooth default with id
// `default_id`, or none.
std::optional<audio::EndpointInfo> pick_replacement_mic(
    const std::vector<audio::EndpointInfo>& endpoints, std::string_view default_id);

// The Bluetooth check and replacement for a start without a named device:
// a device name to open, or absent for the default input.
std::optional<std::string> replace_bluetooth_default_mic(MicDevices& devices);

// The device a recording opens: mic_device exactly as the page gave it, else
// the replacement above. Never fails.
std::optional<std::string> choose_microphone(const std::optional<std::string>& mic_device,
                                             MicDevices& devices);

}  // namespace velmor::audio_plugin
