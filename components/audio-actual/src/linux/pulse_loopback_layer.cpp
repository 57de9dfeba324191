// The loopback layer on PulseAudio: a render endpoint is a sink, its loopback
// is the sink's monitor source recorded as 32-bit float at 44,100 Hz with the
// sink's channel count, and a playback session is a sink input. What the
// server delivers is taken on the connection's thread and reaches the capture
// thread through an eventfd, which it waits on as it would on the audio
// engine's event.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "audio-actual/loopback_layer.hpp"
#include "audio-actual/speaker.hpp"
#include "audio-device/pulse.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kClientName = "Velmor system audio";
// Delivery size the layer asks the server for: half a capture chunk, as for
// the microphone.
constexpr std::chrono::milliseconds kFragment{60};

std::optional<uint32_t> process_id(const pulse::Properties& props) {
  auto text = pulse::property(props, PA_PROP_APPLICATION_PROCESS_ID);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(text->c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return static_cast<uint32_t>(v);
}

class PulseLoopbackClient final : public LoopbackClient {
 public:
  PulseLoopbackClient(pulse::Session& session, std::string id,
                      std::optional<std::string> friendly_name, uint16_t channels)
      : session_(session),
        id_(std::move(id)),
        friendly_name_(std::move(friendly_name)),
        channels_(channels),
        stream_(std::make_unique<pulse::RecordStream>(session)) {}

  ~PulseLoopbackClient() override {
    {
      // Held while the stream goes, so that no callback is still using it;
      // none runs from here on.
      auto lock = session_.lock();
      stream_.reset();
    }
    if (event_ >= 0) close(event_);
  }

  // Opens the monitor of the sink; answers the system's fixed message of the
  // step that failed.
  Result<void> open(const std::string& monitor_source) {
    event_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_ < 0) return fail("Failed to create WASAPI event handle");
    auto lock = session_.lock();
    const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, kLoopbackCaptureRate,
                                       static_cast<uint8_t>(channels_)};
    if (!stream_->create("Velmor system audio", sample_format) ||
        !stream_->connect(
            monitor_source, kFragment, [this] { take_arrived(); },
            [this](const std::string&) {
              ended_.store(true);
              signal();
            })) {
      return fail("Failed to initialize WASAPI loopback client");
    }
    if (!stream_->start()) return fail("Failed to start WASAPI loopback stream");
    return {};
  }

  const std::string& endpoint_id() const override { return id_; }
  const std::optional<std::string>& friendly_name() const override { return friendly_name_; }
  uint16_t channels() const override { return channels_; }
  uint32_t sample_rate() const override { return kLoopbackCaptureRate; }

  PacketWait wait_for_packets(Duration timeout) override {
    if (lost()) return PacketWait::Failed;
    pollfd p{event_, POLLIN, 0};
    int ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
    int rc = ::poll(&p, 1, ms);
    if (rc < 0) return PacketWait::Failed;
    if (rc == 0) return PacketWait::TimedOut;
    uint64_t count = 0;
    if (read(event_, &count, sizeof count) < 0) return PacketWait::Failed;
    return lost() ? PacketWait::Failed : PacketWait::Signalled;
  }

  Result<std::optional<Packet>, PacketError> next_packet() override {
    if (next_ >= taken_.size()) {
      std::lock_guard lock(arrived_m_);
      if (error_) {
        PacketError error = std::move(*error_);
        error_.reset();
        return fail(std::move(error));
      }
      taken_.swap(arrived_);
      taken_samples_.swap(arrived_samples_);
      arrived_.clear();
      arrived_samples_.clear();
      next_ = 0;
    }
    if (next_ >= taken_.size()) return std::optional<Packet>();
    const Piece& piece = taken_[next_];
    return std::optional<Packet>(
        Packet{piece.silent ? nullptr : taken_samples_.data() + piece.offset, piece.frames,
               piece.silent, piece.arrived, piece.reported});
  }

  void release_packet() override { ++next_; }

  void stop() override {
    auto lock = session_.lock();
    stream_->pause();
  }

 private:
  // One fragment the server delivered, kept until the capture thread takes
  // it: where its samples lie, or silence of its length.
  struct Piece {
    size_t offset = 0;
    size_t frames = 0;
    bool silent = false;
    std::optional<CaptureMark> arrived;
    std::optional<CaptureMark> reported;
  };

  // On the session's thread, with the session locked: takes every fragment
  // that has arrived and wakes the capture thread. Giving fragments back to
  // the server on this thread spares it a wake-up of its own per fragment.
  void take_arrived() {
    {
      std::lock_guard lock(arrived_m_);
      // A capture thread that falls far behind leaves the rest with the
      // server, as a stream read on that thread would.
      while (arrived_samples_.size() < kLoopbackRingCapacity * channels_) {
        auto fragment = stream_->peek();
        if (!fragment) {
          error_ = PacketError{fragment.error().stage == pulse::RecordError::Stage::QuerySize
                                   ? PacketError::Stage::QuerySize
                                   : PacketError::Stage::Read,
                               fragment.error().text};
          break;
        }
        if (!*fragment) break;
        const pulse::RecordFragment& f = **fragment;
        const size_t frames = f.bytes / (sizeof(float) * channels_);
        // A hole in the stream (no data) is a stretch of silence.
        arrived_.push_back(
            {arrived_samples_.size(), frames, f.data == nullptr, f.arrived, f.reported});
        if (f.data) {
          const auto* samples = static_cast<const float*>(f.data);
          arrived_samples_.insert(arrived_samples_.end(), samples, samples + frames * channels_);
        }
        stream_->drop();
      }
    }
    signal();
  }

  void signal() {
    uint64_t one = 1;
    [[maybe_unused]] auto written = write(event_, &one, sizeof one);
  }

  // Whether the server has ended the stream (its sink went away, or the
  // connection broke) and everything it delivered has been taken.
  bool lost() {
    if (!ended_.load()) return false;
    std::lock_guard lock(arrived_m_);
    return arrived_.empty() && !error_ && next_ >= taken_.size();
  }

  pulse::Session& session_;
  std::string id_;
  std::optional<std::string> friendly_name_;
  uint16_t channels_;
  int event_ = -1;
  std::unique_ptr<pulse::RecordStream> stream_;
  std::atomic<bool> ended_{false};
  // Filled on the session's thread. Its own lock rather than the session's,
  // so that the capture thread, woken while the session's thread still
  // holds that one, takes what arrived without waiting for it.
  std::mutex arrived_m_;
  std::vector<Piece> arrived_;
  std::vector<float> arrived_samples_;
  std::optional<PacketError> error_;
  // What the capture thread took over; reused, so both grow to the largest
  // wake-up and then stay.
  std::vector<Piece> taken_;
  std::vector<float> taken_samples_;
  size_t next_ = 0;
};

RenderEndpoint endpoint_of(const pulse::SinkInfo& sink) {
  return {sink.name, sink.description};
}

class PulseLoopbackSession final : public LoopbackSession {
 public:
  explicit PulseLoopbackSession(std::unique_ptr<pulse::Session> session)
      : session_(std::move(session)) {}

  Result<RenderEndpoint> default_render_endpoint() override {
    auto server = session_->server_info();
    if (!server || server->default_sink.empty()) return fail("no default sink");
    auto sink = session_->sink(server->default_sink);
    if (!sink || !sink->has_value()) return fail("no default sink");
    return endpoint_of(**sink);
  }

  Result<std::vector<RenderEndpoint>> render_endpoints() override {
    auto sinks = session_->sinks();
    if (!sinks) return fail(sinks.error());
    std::vector<RenderEndpoint> out;
    for (const auto& s : *sinks) out.push_back(endpoint_of(s));
    return out;
  }

  Result<std::vector<AudioSession>> sessions(const RenderEndpoint& endpoint) override {
    auto sink = session_->sink(endpoint.id);
    if (!sink || !sink->has_value()) return fail("endpoint gone");
    auto inputs = session_->sink_inputs();
    if (!inputs) return fail(inputs.error());
    std::vector<AudioSession> out;
    for (const auto& input : *inputs) {
      if (input.sink != (*sink)->index) continue;
      out.push_back({!input.corked, process_id(input.properties)});
    }
    return out;
  }

  Result<std::unique_ptr<LoopbackClient>> open_loopback_client(
      const RenderEndpoint& endpoint) override {
    auto sink = session_->sink(endpoint.id);
    if (!sink || !sink->has_value() || (*sink)->monitor_source.empty()) {
      return fail("Failed to get WASAPI mix format");
    }
    auto client = std::make_unique<PulseLoopbackClient>(
        *session_, (*sink)->name, (*sink)->description, (*sink)->sample_spec.channels);
    auto opened = client->open((*sink)->monitor_source);
    if (!opened) return fail(opened.error());
    return std::unique_ptr<LoopbackClient>(std::move(client));
  }

 private:
  std::unique_ptr<pulse::Session> session_;
};

class PulseLoopbackLayer final : public LoopbackLayer {
 public:
  Result<std::unique_ptr<LoopbackSession>> connect() override {
    auto session = pulse::Session::connect(kClientName);
    if (!session) return fail("Failed to create WASAPI device enumerator");
    return std::unique_ptr<LoopbackSession>(
        std::make_unique<PulseLoopbackSession>(std::move(*session)));
  }
  uint32_t own_process_id() const override { return static_cast<uint32_t>(getpid()); }
};

}  // namespace

std::shared_ptr<LoopbackLayer> system_loopback_layer() {
  static const auto layer = std::make_shared<PulseLoopbackLayer>();
  return layer;
}

}  // namespace velmor::audio
