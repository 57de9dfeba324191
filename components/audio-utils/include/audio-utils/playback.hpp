// Silent output playback: while system-audio access is requested, an output
// device plays digital silence, from before the loopback capture starts until
// after it has stopped. One short-lived thread per request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/channel.hpp"
#include "util/result.hpp"

namespace velmor::audio {

// A stop signal for the playback thread (a message without content).
struct StopPlayback {};

// One output device as the output layer lists it.
struct OutputDevice {
  std::string id;
  bool is_render = true;
  // Absent when the device's description cannot be read.
  std::optional<std::string> friendly_name;
  std::optional<std::string> interface_name;
  bool describable = true;
};

// Called on the layer's thread when a playing stream fails.
using OutputErrorCallback = std::function<void(const std::string&)>;

// An output stream playing silence for as long as it lives.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
};

// The audio output layer; the program runs on PulseAudio's, tests on a fake.
class OutputLayer {
 public:
  virtual ~OutputLayer() = default;
  // Opens the default output device with its default configuration.
  virtual Result<std::unique_ptr<OutputStream>> open_default_output(
      OutputErrorCallback on_error) = 0;
  virtual Result<std::vector<OutputDevice>> output_devices() = 0;
  virtual Result<std::unique_ptr<OutputStream>> open_output(const OutputDevice& device,
                                                            OutputErrorCallback on_error) = 0;
};

// The system's output layer (src/linux: the audio server's sinks).
std::shared_ptr<OutputLayer> system_output_layer();

// Whether the fallback search passes over `device` (not an output, a null or
// dummy device, or one that cannot be described).
bool skip_output_device(const OutputDevice& device);

// Plays silence until a stop signal arrives or every sender is gone; returns
// at once when no output can be opened.
void play_silence_on_output(Receiver<StopPlayback> stop, OutputLayer& layer);
// The playback thread's body, on the audio server's layer.
void playback_thread_main(Receiver<StopPlayback> stop);

// The error callback of the output stream: logged, and the stream goes on.
void on_output_stream_error(const std::string& error);

}  // namespace velmor::audio
