/*
 * Lists microphones by display name and chooses the one to record from, over a device layer that
 * is passed in or the system's own. Names are the key throughout: the list shows them, a request
 * carries one, and open_mic maps a name back to a device, using the device id to settle which
 * input is the default. Monitor inputs are filtered out while listing, while naming the default
 * and again while opening. Opening stops at a device and its default config; no stream is built
 * here.
 */
#include "audio-actual/mic_devices.hpp"

#include <algorithm>

#include "backend_release.hpp"
#include "util/log.hpp"
#include "util/ascii.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kTarget = "audio_actual::mic";

// The display name, or "Unknown Microphone" when the device cannot be described.
std::string listed_name(const AudioDevice& device) {
  auto names = device.names();
  return names ? display_name_of(names) : std::string(kUnknownMicrophone);
}

// Name and id are read once per enumeration, so the lookups in open_mic compare stored strings
// instead of asking each device again.
struct Enumerated {
  std::shared_ptr<AudioDevice> device;
  std::string name;
  std::optional<std::string> id;
};

std::vector<Enumerated> enumerate_inputs(AudioDeviceLayer& layer) {
  std::vector<Enumerated> out;
  auto devices = layer.input_devices();
  // A failed enumeration looks the same as having no inputs; open_mic then still has the default
  // device to try.
  if (!devices) return out;
  for (auto& d : *devices) out.push_back({d, device_display_name(*d), d->id()});
  return out;
}

// Folds unlisted kinds into one label, so the logged error.type takes one of three values.
std::string_view config_error_type(const LayerError& e) {
  if (e.kind == "stream_type_not_supported" || e.kind == "device_not_available") return e.kind;
  return "backend_specific";
}

}  // namespace

// An empty friendly name counts as missing: "" with the description "USB Mic" gives "USB Mic".
// With neither, the result is empty, which add_mic_candidate and default_mic_name treat as no
// name.
std::string display_name_of(const std::optional<DeviceNames>& names) {
  if (!names) return {};
  if (names->friendly_name && !names->friendly_name->empty()) return *names->friendly_name;
  if (names->description && !names->description->empty()) return *names->description;
  return {};
}

std::string device_display_name(const AudioDevice& device) {
  return display_name_of(device.names());
}

bool is_monitor_input_name(const std::optional<std::string>& id, std::string_view name) {
  // The id has to match as a whole, while the first two name tests accept the text anywhere. The
  // last one, rfind at position 0, accepts it only at the start of the name.
  if (id && equals_ignoring_ascii_case(*id, "null")) return true;
  std::string lower = ascii_lower(name);
  return lower.find(".monitor") != std::string::npos ||
         lower.find("monitor of ") != std::string::npos ||
         lower.rfind("discard all samples", 0) == 0;
}

std::vector<std::string> list_input_names(const DeviceList& devices) {
  std::vector<std::string> names;
  for (const auto& device : devices) {
    if (!device->is_capture()) continue;
    auto id = device->id();
    std::string name = listed_name(*device);
    if (is_monitor_input_name(id, name)) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> list_mic_devices(AudioDeviceLayer& layer) {
  auto devices = layer.devices();
  if (!devices) {
    log::error(kTarget, "mic_list_devices_failed", {log::f("error", devices.error().description)});
    return {};
  }
  std::vector<std::string> out;
  for (auto& name : list_input_names(*devices)) {
    // Inputs that share a name become one entry, in first-seen order: A, B, A is listed as A, B.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

std::vector<std::string> list_mic_devices() {
  return list_mic_devices(*system_device_layer());
}

std::string default_mic_name(AudioDeviceLayer& layer) {
  auto device = layer.default_input_device();
  if (!device) return std::string(kUnknownMicrophone);
  // Id and names are taken before the device is moved away, since nothing can be asked of it
  // afterwards.
  auto id = device->id();
  auto names = device->names();
  drop_audio_backend(std::move(device));
  std::string name = display_name_of(names);
  // A monitor set as the default input is reported as unknown rather than under its own name.
  if (!names || name.empty() || is_monitor_input_name(id, name)) {
    return std::string(kUnknownMicrophone);
  }
  return name;
}

std::string default_mic_name() {
  return default_mic_name(*system_device_layer());
}

void drop_opened_mic(OpenedMic mic) {
  drop_audio_backend(std::move(mic.device));
}

void add_mic_candidate(std::vector<std::string>& candidates, const std::string& name) {
  // Only the name is known at this point, so the id test is left to open_mic, which repeats the
  // check on the resolved device.
  if (name.empty() || is_monitor_input_name(std::nullopt, name)) return;
  if (std::find(candidates.begin(), candidates.end(), name) != candidates.end()) return;
  candidates.push_back(name);
}

// Tries the requested name, then the default, then the other inputs, and returns the first that
// resolves and yields a config. With "B" requested, "A" as default and inputs A, B, C, the order
// is B, A, C. Skipping goes by exact name, so it covers every device sharing that name.
Result<OpenedMic, CaptureError> open_mic(AudioDeviceLayer& layer,
                                         const std::optional<std::string>& requested,
                                         const std::vector<std::string>& skip_names) {
  std::vector<Enumerated> inputs = enumerate_inputs(layer);
  bool had_inputs = !inputs.empty();

  std::optional<std::string> default_id;
  std::optional<std::string> default_name;
  if (auto d = layer.default_input_device()) {
    default_id = d->id();
    default_name = device_display_name(*d);
    drop_audio_backend(std::move(d));
  }

  std::vector<std::string> candidates;
  if (requested) add_mic_candidate(candidates, *requested);
  if (default_name) add_mic_candidate(candidates, *default_name);
  for (const auto& e : inputs) add_mic_candidate(candidates, e.name);

  for (const std::string& c : candidates) {
    if (std::find(skip_names.begin(), skip_names.end(), c) != skip_names.end()) continue;
    bool is_default = default_name && c == *default_name;

    std::shared_ptr<AudioDevice> device;
    // The default is looked up by id first: when two inputs share its name, a search by name could
    // stop at the wrong one.
    if (is_default && default_id) {
      for (const auto& e : inputs) {
        if (e.id && *e.id == *default_id) {
          device = e.device;
          break;
        }
      }
    }
    if (!device) {
      for (const auto& e : inputs) {
        if (e.name == c) {
          device = e.device;
          break;
        }
      }
    }
    if (!device) {
      // A second enumeration finds a device that has appeared since the first, such as a requested
      // microphone plugged in just now.
      for (const auto& e : enumerate_inputs(layer)) {
        if (e.name == c) {
          device = e.device;
          break;
        }
      }
    }
    if (!device && is_default) device = layer.default_input_device();
    if (!device) {
      log::warn(kTarget, "mic_candidate_device_unresolved", {log::f("device_name", c)});
      continue;
    }

    // With the id now available, an input whose id is "null" but whose name looks ordinary is
    // caught here.
    if (is_monitor_input_name(device->id(), device_display_name(*device))) {
      drop_audio_backend(std::move(device));
      continue;
    }
    auto config = device->default_input_config();
    if (!config) {
      log::error(
          kTarget, "mic_default_input_config_failed",
          {log::f("error", config.error().description),
           log::f("error.type", config_error_type(config.error())), log::f("device_name", c)});
      drop_audio_backend(std::move(device));
      continue;
    }
    log::info(
        kTarget, "mic_input_initialized",
        {log::f("brenlow.audio.sample_rate_hz", config->sample_rate), log::f("device_name", c)});
    return OpenedMic{std::move(device), *config};
  }

  // NoInputDevice means that neither a default device nor an enumerated input was seen. Inputs
  // that were there but skipped, filtered out or failing give MicOpenFailed instead.
  if (!default_name && !had_inputs) return fail(CaptureError::of(CaptureErrorKind::NoInputDevice));
  return fail(CaptureError::of(CaptureErrorKind::MicOpenFailed));
}

Result<OpenedMic, CaptureError> open_mic(const std::optional<std::string>& requested,
                                         const std::vector<std::string>& skip_names) {
  return open_mic(*system_device_layer(), requested, skip_names);
}

}  // namespace velmor::audio
