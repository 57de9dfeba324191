/*
 * Decides which microphone a recording opens. A device named by the caller is taken as it is;
 * otherwise the system default stays, unless it is a Bluetooth device and a better input can be
 * found. The candidates are ranked by device class and name, and the winner counts only if the
 * microphone list knows it by the same name. No value as the result means that the default is
 * kept.
 */
#include "velmor-audio/mic_choice.hpp"

#include <algorithm>
#include <tuple>

#include "audio-actual/mic_devices.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"
#include "velmor-audio/constants.hpp"

namespace velmor::audio_plugin {

namespace {

// Lower is better; absent: never a replacement.
std::optional<int> class_rank(audio::AudioDeviceKind kind) {
  switch (kind) {
    case audio::AudioDeviceKind::BuiltIn:
    case audio::AudioDeviceKind::Pci:
      return 0;
    case audio::AudioDeviceKind::Usb:
      return 1;
    case audio::AudioDeviceKind::Hdmi:
      return 2;
    case audio::AudioDeviceKind::Unknown:
      return 3;
    case audio::AudioDeviceKind::Bluetooth:
    case audio::AudioDeviceKind::Virtual:
      return std::nullopt;
  }
  return std::nullopt;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

class SystemMicDevices final : public MicDevices {
 public:
  std::optional<audio::EndpointInfo> default_capture_endpoint() override {
    auto current = audio::default_capture_endpoint();
    if (!current) return std::nullopt;
    return *current;
  }
  std::vector<audio::EndpointInfo> list_capture_endpoints() override {
    std::vector<audio::EndpointInfo> inputs;
    auto all = audio::list_endpoints();
    // A failed listing looks like a machine without inputs, so the default microphone is kept.
    if (!all) return inputs;
    for (auto& endpoint : *all) {
      if (!endpoint.is_output) inputs.push_back(std::move(endpoint));
    }
    return inputs;
  }
  std::vector<std::string> list_mic_devices() override { return audio::list_mic_devices(); }
};

}  // namespace

std::unique_ptr<MicDevices> system_mic_devices() {
  return std::make_unique<SystemMicDevices>();
}

std::optional<audio::EndpointInfo> pick_replacement_mic(
    const std::vector<audio::EndpointInfo>& endpoints, std::string_view default_id) {
  std::optional<std::tuple<int, int>> best_key;
  const audio::EndpointInfo* best = nullptr;
  for (const auto& ep : endpoints) {
    if (ep.id == default_id) continue;
    const std::string lower = unicode_lower(ep.name);
    // A name containing "mic" is exempt from the reject words; without it, one such word anywhere
    // in the name rules the device out.
    const bool says_mic = contains(lower, "mic");
    if (!says_mic && std::any_of(kMicRejectWords.begin(), kMicRejectWords.end(),
                                 [&](std::string_view w) { return contains(lower, w); })) {
      continue;
    }
    const auto rank = class_rank(ep.kind);
    if (!rank) continue;
    // Class is compared before name: a built-in input without "mic" has the key (0, 1) and beats a
    // USB one with "mic" at (1, 0). The name decides only within a class.
    const std::tuple<int, int> key{*rank, says_mic ? 0 : 1};
    // Strictly better only: among equals the first listed stays.
    if (!best_key || key < *best_key) {
      best_key = key;
      // Points into the caller's vector, which does not change during the loop; the result is
      // copied out at the end.
      best = &ep;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<std::string> replace_bluetooth_default_mic(MicDevices& devices) {
  const auto current = devices.default_capture_endpoint();
  if (!current || current->kind != audio::AudioDeviceKind::Bluetooth) return std::nullopt;

  const auto candidate = pick_replacement_mic(devices.list_capture_endpoints(), current->id);
  if (!candidate) return std::nullopt;

  const auto names = devices.list_mic_devices();
  // Endpoints and microphones come from two separate lists, and the returned name has to exist in
  // the second. If it does not, the default stays; the next best candidate is not tried.
  if (std::find(names.begin(), names.end(), candidate->name) != names.end()) {
    log::info(kLogTargetDevices, "bluetooth_default_mic_replaced",
              {log::f("device", candidate->name)});
    return candidate->name;
  }
  log::warn(kLogTargetDevices, "bluetooth_default_mic_replacement_unavailable",
            {log::f("device", candidate->name)});
  return std::nullopt;
}

std::optional<std::string> choose_microphone(const std::optional<std::string>& mic_device,
                                             MicDevices& devices) {
  if (mic_device) return mic_device;
  return replace_bluetooth_default_mic(devices);
}

}  // namespace velmor::audio_plugin
