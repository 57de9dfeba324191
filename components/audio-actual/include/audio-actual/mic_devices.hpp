// Microphone names, the list for the page, and the choice of the input device
// a capture uses. A name shown to the user is the name the capture looks for.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio-actual/capture_error.hpp"
#include "audio-actual/device_layer.hpp"
#include "util/result.hpp"

namespace velmor::audio {

inline constexpr std::string_view kUnknownMicrophone = "Unknown Microphone";

// The friendly name when present and not empty, else the description when
// present and not empty, else empty (also when it cannot be described).
std::string device_display_name(const AudioDevice& device);
std::string display_name_of(const std::optional<DeviceNames>& names);

// Whether an input is to be left out: a "null" id, or a name that shows a
// monitor or a discarding device.
bool is_monitor_input_name(const std::optional<std::string>& id, std::string_view name);

// The input names that pass the filter, in the layer's order, from one
// enumeration of `devices`.
std::vector<std::string> list_input_names(const DeviceList& devices);

// The microphones for the page: distinct names in the layer's order. Never
// fails; an enumeration failure logs "mic_list_devices_failed".
std::vector<std::string> list_mic_devices(AudioDeviceLayer& layer);
std::vector<std::string> list_mic_devices();

// The default microphone's name, "Unknown Microphone" when there is none.
std::string default_mic_name(AudioDeviceLayer& layer);
std::string default_mic_name();

// The chosen input device and its default input configuration; the caller
// owns it.
struct OpenedMic {
  std::shared_ptr<AudioDevice> device;
  StreamConfig config;
};

// Releases an OpenedMic's device handle.
void drop_opened_mic(OpenedMic mic);

// Appends `name` unless it is empty, a monitor name, or already listed.
void add_mic_candidate(std::vector<std::string>& candidates, const std::string& name);

// Chooses the input: the requested name, then the default, then every other
// device, skipping `skip_names`; answers the first that validates.
Result<OpenedMic, CaptureError> open_mic(AudioDeviceLayer& layer,
                                         const std::optional<std::string>& requested,
                                         const std::vector<std::string>& skip_names);
Result<OpenedMic, CaptureError> open_mic(const std::optional<std::string>& requested,
                                         const std::vector<std::string>& skip_names);

}  // namespace velmor::audio
