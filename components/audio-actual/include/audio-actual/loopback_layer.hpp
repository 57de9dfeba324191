// The loopback layer the system-audio capture thread is written against:
// render endpoints, the playback sessions on them, and loopback streams that
// deliver what an endpoint plays as 32-bit float packets at 44,100 Hz. The
// program runs on PulseAudio (a sink's monitor source is its loopback); tests
// script a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio-actual/capture_time.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace velmor::audio {

struct RenderEndpoint {
  std::string id;
  std::optional<std::string> friendly_name;
};

// One playback session on an endpoint: whether it is playing and which
// process it belongs to (absent when unknown).
struct AudioSession {
  bool active = false;
  std::optional<uint32_t> process_id;
};

enum class PacketWait { Signalled, TimedOut, Failed };

// One packet of interleaved frames. A silent packet's data is not to be
// read. What is known of when its frames were captured, each when it is
// new: `arrived`, when the layer received them; `reported`, what the audio
// system said.
struct Packet {
  const float* data = nullptr;
  size_t frames = 0;
  bool silent = false;
  std::optional<CaptureMark> arrived;
  std::optional<CaptureMark> reported;
};

struct PacketError {
  enum class Stage { QuerySize, Read } stage = Stage::Read;
  std::string text;
};

// One started loopback stream on one endpoint; used by one thread only.
class LoopbackClient {
 public:
  virtual ~LoopbackClient() = default;
  virtual const std::string& endpoint_id() const = 0;
  virtual const std::optional<std::string>& friendly_name() const = 0;
  virtual uint16_t channels() const = 0;
  virtual uint32_t sample_rate() const = 0;
  // Waits at most `timeout` for the stream to signal new packets.
  virtual PacketWait wait_for_packets(Duration timeout) = 0;
  // The next packet, or none when nothing is left for now.
  virtual Result<std::optional<Packet>, PacketError> next_packet() = 0;
  // Gives the packet last answered back to the stream.
  virtual void release_packet() = 0;
  // Stops the stream; failures are ignored.
  virtual void stop() = 0;
};

// The capture thread's connection to the audio system. Every failure is
// answered with the system's fixed message for it.
class LoopbackSession {
 public:
  virtual ~LoopbackSession() = default;
  virtual Result<RenderEndpoint> default_render_endpoint() = 0;
  virtual Result<std::vector<RenderEndpoint>> render_endpoints() = 0;
  virtual Result<std::vector<AudioSession>> sessions(const RenderEndpoint& endpoint) = 0;
  virtual Result<std::unique_ptr<LoopbackClient>> open_loopback_client(
      const RenderEndpoint& endpoint) = 0;
};

class LoopbackLayer {
 public:
  virtual ~LoopbackLayer() = default;
  virtual Result<std::unique_ptr<LoopbackSession>> connect() = 0;
  // The calling process's id, which never counts as a foreign session.
  virtual uint32_t own_process_id() const = 0;
};

// The system's layer (src/linux: the default sink's monitor on the audio server).
std::shared_ptr<LoopbackLayer> system_loopback_layer();

}  // namespace velmor::audio
