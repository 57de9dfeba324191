// The loopback layer on PulseAudio: a render endpoint is a sink, its loopback
// is the sink's monitor source recorded as 32-bit float at 44,100 Hz with the
// sink's channel count, and a playback session is a sink input. The server's
// read notifications reach the capture thread through an eventfd, which it
// waits on as it would on the audio engine's event.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

#include "audio-actual/loopback_layer.hpp"
#include "audio-actual/speaker.hpp"
#include "audio-device/pulse.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kClientName = "Velmor system audio";
constexpr pa_usec_t kFragmentUsec = 10'000;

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
        channels_(channels) {}

  ~PulseLoopbackClient() override {
    {
      auto lock = session_.lock();
      if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        reports_.cancel();
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
    }
    if (event_ >= 0) close(event_);
  }

  // Opens the monitor of the sink; answers the system's fixed message of the
  // step that failed.
  Result<void> open(const std::string& monitor_source) {
    event_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_ < 0) return fail("Failed to create WASAPI event handle");
    auto lock = session_.lock();
    pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, kLoopbackCaptureRate,
                                 static_cast<uint8_t>(channels_)};
    stream_ = pa_stream_new(session_.context(), "Velmor system audio", &sample_format, nullptr);
    if (!stream_) return fail("Failed to initialize WASAPI loopback client");
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_read_callback(stream_, on_read, this);
    if (!session_.connect_record(stream_, monitor_source, kFragmentUsec)) {
      return fail("Failed to initialize WASAPI loopback client");
    }
    if (!session_.set_corked(stream_, false)) return fail("Failed to start WASAPI loopback stream");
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
    auto lock = session_.lock();
    size_t readable = pa_stream_readable_size(stream_);
    if (readable == static_cast<size_t>(-1)) {
      return fail(PacketError{PacketError::Stage::QuerySize, session_.last_error()});
    }
    if (readable == 0) return std::optional<Packet>();
    if (auto report = reports_.take(stream_)) {
      if (auto estimate = estimate_.observe(CaptureMark{report->captured_by, report->frames_ahead},
                                            consumed_frames_, kLoopbackCaptureRate)) {
        origin_ = estimate;
      }
    }
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) {
      return fail(PacketError{PacketError::Stage::Read, session_.last_error()});
    }
    if (bytes == 0) return std::optional<Packet>();
    peeked_ = true;
    peeked_frames_ = bytes / (sizeof(float) * channels_);
    // A hole in the stream (no data) is a stretch of silence.
    return std::optional<Packet>(Packet{static_cast<const float*>(data),
                                        bytes / (sizeof(float) * channels_), data == nullptr});
  }

  void release_packet() override {
    auto lock = session_.lock();
    if (peeked_) {
      pa_stream_drop(stream_);
      consumed_frames_ += peeked_frames_;
    }
    peeked_ = false;
  }

  std::optional<OriginEstimate> origin() const override {
    auto lock = session_.lock();
    return origin_;
  }

  void stop() override {
    auto lock = session_.lock();
    if (stream_) pa_operation_unref_if(pa_stream_cork(stream_, 1, nullptr, nullptr));
  }

 private:
  static void pa_operation_unref_if(pa_operation* op) {
    if (op) pa_operation_unref(op);
  }

  // Whether the server has ended the stream (its sink went away, or the
  // connection broke) with nothing left to read.
  bool lost() const {
    auto lock = session_.lock();
    if (!stream_) return true;
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return false;
    const size_t readable = pa_stream_readable_size(stream_);
    return readable == 0 || readable == static_cast<size_t>(-1);
  }

  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseLoopbackClient*>(userdata);
    self->session_.signal();
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      uint64_t one = 1;  // wakes the capture thread to notice
      [[maybe_unused]] auto written = write(self->event_, &one, sizeof one);
    }
  }
  // Runs with the session locked: every frame up to the readable end has
  // arrived by now.
  static void on_read(pa_stream*, size_t readable, void* userdata) {
    auto* self = static_cast<PulseLoopbackClient*>(userdata);
    const uint64_t frames_end =
        self->consumed_frames_ + readable / (sizeof(float) * self->channels_);
    self->origin_ = self->estimate_.observe(system_clock().now(), frames_end, kLoopbackCaptureRate);
    uint64_t one = 1;
    [[maybe_unused]] auto written = write(self->event_, &one, sizeof one);
  }

  pulse::Session& session_;
  std::string id_;
  std::optional<std::string> friendly_name_;
  uint16_t channels_;
  pa_stream* stream_ = nullptr;
  pulse::CaptureReports reports_;
  int event_ = -1;
  bool peeked_ = false;
  size_t peeked_frames_ = 0;
  uint64_t consumed_frames_ = 0;
  CaptureOrigin estimate_;
  std::optional<OriginEstimate> origin_;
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
