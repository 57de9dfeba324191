// The audio device layer that the microphone side is written against: input
// devices, their default configuration, and input streams whose callbacks
// run on a thread of the layer's own. The program runs on the system's layer
// (system_device_layer, backed by the audio server); tests script a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio-actual/capture_time.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace velmor::audio {

// The layer's sample formats, in its order.
enum class SampleFormat : uint8_t {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};

std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  SampleFormat sample_format = SampleFormat::F32;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  bool operator==(const StreamConfig&) const = default;
};

// A failure of the layer: its kind ("device_not_available",
// "stream_type_not_supported", "stream_config_not_supported",
// "invalid_argument", "stream_id_overflow", "backend_specific") and its own
// description.
struct LayerError {
  std::string kind;
  std::string description;
};

// One delivery of interleaved samples in the stream's sample format.
// `samples` interleaved samples; no data stands for that many samples of
// silence (a hole the server reported). What is known of when its frames
// were captured, each when it is new: `arrived`, when the layer received
// them (a frame can only have been captured before it arrived); `reported`,
// what the audio system said.
struct InputBuffer {
  const void* data = nullptr;
  size_t samples = 0;
  std::optional<CaptureMark> arrived;
  std::optional<CaptureMark> reported;
};

// Called on the layer's real-time thread: must not block or allocate.
using InputDataCallback = std::function<void(const InputBuffer&)>;
// Called on the layer's thread when the stream fails; the text describes it.
using StreamErrorCallback = std::function<void(const std::string&)>;

// Layer handles may fail while being released; close() is that release and
// may throw. Destruction after a successful close() frees the rest.
class LayerHandle {
 public:
  virtual ~LayerHandle() = default;
  virtual void close() {}
};

class InputStream : public LayerHandle {
 public:
  // Starts delivering.
  virtual Result<void, LayerError> play() = 0;
};

// The two name properties of a device; either may be absent.
struct DeviceNames {
  std::optional<std::string> friendly_name;
  std::optional<std::string> description;
};

class AudioDevice : public LayerHandle {
 public:
  virtual std::optional<std::string> id() const = 0;
  // Absent when the device cannot be described.
  virtual std::optional<DeviceNames> names() const = 0;
  virtual bool is_capture() const = 0;
  virtual Result<StreamConfig, LayerError> default_input_config() const = 0;
  virtual Result<std::unique_ptr<InputStream>, LayerError> build_input_stream(
      const StreamConfig& config, InputDataCallback on_data, StreamErrorCallback on_error) = 0;
};

using DeviceList = std::vector<std::shared_ptr<AudioDevice>>;

class AudioDeviceLayer {
 public:
  virtual ~AudioDeviceLayer() = default;
  // Every device of the layer, inputs and outputs.
  virtual Result<DeviceList, LayerError> devices() = 0;
  // The input devices only.
  virtual Result<DeviceList, LayerError> input_devices() = 0;
  // The default input device, when there is one.
  virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
};

// The system's layer (src/linux: the PulseAudio server's sources are the input
// devices, the source's name its id, its description the friendly name; sinks
// are the outputs).
std::shared_ptr<AudioDeviceLayer> system_device_layer();

}  // namespace velmor::audio
