/*
 * Turns the audio server's raw endpoint properties into classified EndpointInfo values and gives
 * errors and kinds their texts. Classification runs in two stages: the properties become a bus
 * token, the token is looked up, and the name decides only when the token does not. The
 * default-input query and the listing share these steps but treat a missing name differently.
 * Nothing is kept between calls; the overloads without a layer use the system one.
 */
#include "audio-device/endpoints.hpp"

#include <array>

#include "util/ascii.hpp"
#include "util/debug_text.hpp"
#include "util/utf8.hpp"

namespace velmor::audio {


std::string format_audio_device_error(const AudioDeviceError& error) {
  switch (error.kind) {
    case AudioDeviceErrorKind::DeviceNotFound:
      return "Device not found: " + error.text;
    case AudioDeviceErrorKind::EnumerationFailed:
      return "Failed to enumerate devices: " + error.text;
    case AudioDeviceErrorKind::DefaultDeviceFailed:
      return "Failed to get default device: " + error.text;
    case AudioDeviceErrorKind::SetDefaultFailed:
      return "Failed to set default device: " + error.text;
    case AudioDeviceErrorKind::PlatformNotSupported:
      return "Platform not supported: " + error.text;
    case AudioDeviceErrorKind::AudioSystem:
      return "Audio system error: " + error.text;
  }
  return error.text;
}

std::string debug_text(const AudioDeviceError& error) {
  // Indexed by the enum's value, so the names must stay in the order AudioDeviceErrorKind declares
  // them, and a new kind needs an entry here.
  static constexpr std::array<const char*, 6> kNames = {"DeviceNotFound",       "EnumerationFailed",
                                                        "DefaultDeviceFailed",  "SetDefaultFailed",
                                                        "PlatformNotSupported", "AudioSystem"};
  return dbg::tuple(kNames[static_cast<size_t>(error.kind)], dbg::quoted(error.text));
}

std::string_view audio_device_kind_name(AudioDeviceKind kind) {
  switch (kind) {
    case AudioDeviceKind::BuiltIn:
      return "BuiltIn";
    case AudioDeviceKind::Usb:
      return "Usb";
    case AudioDeviceKind::Bluetooth:
      return "Bluetooth";
    case AudioDeviceKind::Hdmi:
      return "Hdmi";
    case AudioDeviceKind::Pci:
      return "Pci";
    case AudioDeviceKind::Virtual:
      return "Virtual";
    case AudioDeviceKind::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

Result<std::string, AudioDeviceError> get_endpoint_id(const EndpointProps& endpoint) {
  return endpoint.id;
}

Result<std::string, AudioDeviceError> get_endpoint_name(const EndpointProps& endpoint) {
  if (!endpoint.name) {
    return fail(AudioDeviceError{AudioDeviceErrorKind::EnumerationFailed, "Device name is null"});
  }
  return *endpoint.name;
}

// The audio server describes the bus in words of its own; these are the
// Windows connector tokens that mean the same, so one rule table serves.
std::optional<std::string> bus_token(const EndpointProps& endpoint) {
  // Absent properties become empty strings, which match none of the comparisons below.
  auto bus = endpoint.bus ? ascii_lower(*endpoint.bus) : std::string();
  auto api = endpoint.api ? ascii_lower(*endpoint.api) : std::string();
  // Either property is enough, and this comes first, so a bluez device is Bluetooth whatever bus
  // it reports.
  if (bus == "bluetooth" || api == "bluez") return "bthenum";
  if (bus == "pci") {
    // The form factor separates a built-in card from an add-in one: "pci" with "internal" gives
    // "hdaudio" and later BuiltIn, otherwise "pci" and later Pci.
    bool on_board = endpoint.form_factor && ascii_lower(*endpoint.form_factor) == "internal";
    return on_board ? "hdaudio" : "pci";
  }
  // Other buses pass through in lower case. "usb" has a rule of its own; a word without one ends
  // up at the name rules.
  if (!bus.empty()) return bus;
  // The device class is consulted only when no bus is given, so a software device that does report
  // a bus is classed by that bus.
  auto cls = endpoint.device_class ? ascii_lower(*endpoint.device_class) : std::string();
  if (cls == "abstract" || cls == "filter") return "root";
  return std::nullopt;
}

std::optional<AudioDeviceKind> classify_bus_token(std::string_view raw) {
  std::string token = ascii_lower(raw);
  if (token.size() < 3) return std::nullopt;
  // A prefix test, unlike the exact matches below: "bthenum" and any other token starting with
  // "bth" count as Bluetooth.
  if (token.rfind("bth", 0) == 0) return AudioDeviceKind::Bluetooth;
  if (token == "usb") return AudioDeviceKind::Usb;
  if (token == "pci") return AudioDeviceKind::Pci;
  if (token == "swd" || token == "root") return AudioDeviceKind::Virtual;
  if (token == "hdaudio" || token == "intelaudio") return AudioDeviceKind::BuiltIn;
  return std::nullopt;
}

// Looks for the words anywhere in the lower-cased name, and the first rule in table order wins,
// not the first word in the name. "Realtek USB Audio" is therefore Usb, and "USB Bluetooth
// Adapter" is Bluetooth. Reordering the table changes such results.
AudioDeviceKind classify_device_name(std::string_view name) {
  static constexpr std::pair<std::string_view, AudioDeviceKind> kRules[] = {
      {"bluetooth", AudioDeviceKind::Bluetooth},
      {"hands-free", AudioDeviceKind::Bluetooth},
      {"usb", AudioDeviceKind::Usb},
      {"hdmi", AudioDeviceKind::Hdmi},
      {"displayport", AudioDeviceKind::Hdmi},
      {"realtek", AudioDeviceKind::BuiltIn},
      {"high definition", AudioDeviceKind::BuiltIn},
  };
  std::string lower = unicode_lower(name);
  for (const auto& [word, kind] : kRules) {
    if (lower.find(word) != std::string::npos) return kind;
  }
  return AudioDeviceKind::Unknown;
}

// A known token ends the decision: an endpoint on a "pci" bus that is not internal is Pci even if
// its name says HDMI. The name is used both when there is no token and when the token has no rule.
AudioDeviceKind classify_audio_device(const EndpointProps& endpoint, std::string_view name) {
  if (auto token = bus_token(endpoint)) {
    if (auto kind = classify_bus_token(*token)) return *kind;
  }
  return classify_device_name(name);
}

// Keeps three outcomes apart: an error when the query fails or the default has no name, an empty
// optional when there is no default, and otherwise the filled info.
Result<std::optional<EndpointInfo>, AudioDeviceError> default_capture_endpoint(
    EndpointLayer& layer) {
  auto raw = layer.default_input();
  if (!raw) return fail(raw.error());
  if (!raw->has_value()) return std::optional<EndpointInfo>();
  // Refers into raw, which must outlive every use of e below.
  const EndpointProps& e = **raw;
  auto id = get_endpoint_id(e);
  if (!id) return fail(id.error());
  auto name = get_endpoint_name(e);
  if (!name) return fail(name.error());
  EndpointInfo info;
  info.id = *id;
  info.name = *name;
  info.kind = classify_audio_device(e, *name);
  info.is_output = false;
  info.is_default = true;
  return std::optional<EndpointInfo>(std::move(info));
}

Result<std::optional<EndpointInfo>, AudioDeviceError> default_capture_endpoint() {
  return default_capture_endpoint(*system_endpoint_layer());
}

Result<std::vector<EndpointInfo>, AudioDeviceError> list_endpoints(EndpointLayer& layer) {
  auto listing = layer.list();
  if (!listing) return fail(listing.error());
  std::vector<EndpointInfo> out;
  for (const EndpointProps& e : listing->endpoints) {
    auto name = get_endpoint_name(e);
    if (!name) continue;  // an endpoint without a readable name is left out
    EndpointInfo info;
    info.id = e.id;
    info.name = *name;
    info.kind = classify_audio_device(e, *name);
    info.is_output = e.is_output;
    // Each direction has its own default, so an endpoint is compared only with the one for its
    // side. With no default on that side nothing is flagged.
    const auto& default_id = e.is_output ? listing->default_output_id : listing->default_input_id;
    info.is_default = default_id && *default_id == e.id;
    if (e.is_output) {
      info.volume = e.volume;
      info.muted = e.muted;
    }
    out.push_back(std::move(info));
  }
  return out;
}

Result<std::vector<EndpointInfo>, AudioDeviceError> list_endpoints() {
  return list_endpoints(*system_endpoint_layer());
}

// Makes the headset and hands-free names of one device comparable: "Buds Hands-Free AG Audio" and
// "Buds" both give "buds". At most one suffix is removed, and only at the very end of the name.
// Each suffix starts with a space, so a name that is just "Hands-Free" stays whole.
std::string strip_hands_free_suffix(std::string_view name) {
  static constexpr std::string_view kSuffixes[] = {" hands-free ag audio", " hands-free",
                                                   " handsfree", " hands free"};
  std::string lower = unicode_lower(name);
  for (std::string_view suffix : kSuffixes) {
    if (lower.ends_with(suffix)) {
      // The length is taken from the lower-cased text, not from name, because Unicode lower-casing
      // can change the number of bytes.
      return unicode_trim(std::string_view(lower).substr(0, lower.size() - suffix.size()));
    }
  }
  return lower;
}

}  // namespace velmor::audio
