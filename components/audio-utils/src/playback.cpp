#include "audio-utils/playback.hpp"

#include "util/log.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kTarget = "audio_utils::playback";

// Trims blanks and cuts at the first ':' or ',' (ids and names of null and
// dummy devices come with suffixes such as "null:0").
std::string device_stem(std::string_view s) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  auto cut = s.find_first_of(":,");
  if (cut != std::string_view::npos) s = s.substr(0, cut);
  return std::string(s);
}

bool is_placeholder(std::string_view s) {
  std::string stem = device_stem(s);
  return stem == "null" || stem == "dummy";
}

std::unique_ptr<OutputStream> open_any_output(OutputLayer& layer) {
  if (auto stream = layer.open_default_output(on_output_stream_error)) return std::move(*stream);
  auto devices = layer.output_devices();
  if (!devices) {
    log::warn(kTarget, "error getting list of output devices",
              {log::f("error", devices.error().text)});
    return nullptr;
  }
  for (const auto& device : *devices) {
    if (skip_output_device(device)) continue;
    if (auto stream = layer.open_output(device, on_output_stream_error)) return std::move(*stream);
  }
  return nullptr;
}

}  // namespace

bool skip_output_device(const OutputDevice& device) {
  if (!device.is_render || is_placeholder(device.id) || !device.describable) return true;
  if (device.friendly_name && is_placeholder(*device.friendly_name)) return true;
  return device.interface_name && is_placeholder(*device.interface_name);
}

void on_output_stream_error(const std::string& error) {
  log::warn(kTarget, "audio output stream error", {log::f("error", error)});
}

void play_silence_on_output(Receiver<StopPlayback> stop, OutputLayer& layer) {
  std::unique_ptr<OutputStream> stream = open_any_output(layer);
  if (!stream) return;  // nothing plays; the stop receiver goes with us
  stop.recv();          // a stop signal, or every sender gone
  stream.reset();
}

void playback_thread_main(Receiver<StopPlayback> stop) {
  play_silence_on_output(std::move(stop), *system_output_layer());
}

}  // namespace velmor::audio
