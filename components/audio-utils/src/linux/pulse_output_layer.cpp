// Output playback on PulseAudio: sinks are the output devices, and a playback
// stream that is always fed zeros is the player of silence. The server mixes
// it into the sink at the sink's own format.
#include <pulse/pulseaudio.h>

#include <cstring>

#include "audio-device/pulse.hpp"
#include "audio-utils/playback.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kClientName = "Velmor playback";
// The silent source: two channels at 48,000 Hz.
constexpr pa_sample_spec kSilenceSpec{PA_SAMPLE_FLOAT32NE, 48000, 2};
constexpr pa_usec_t kBufferUsec = 100'000;

class PulseSilence final : public OutputStream {
 public:
  PulseSilence(std::unique_ptr<pulse::Session> session, OutputErrorCallback on_error)
      : session_(std::move(session)), on_error_(std::move(on_error)) {}

  ~PulseSilence() override {
    {
      auto lock = session_->lock();
      if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
    }
    session_.reset();
  }

  Status open(const std::string& sink) {
    auto lock = session_->lock();
    stream_ = pa_stream_new(session_->context(), "Velmor silence", &kSilenceSpec, nullptr);
    if (!stream_) return fail(session_->last_error());
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_write_callback(stream_, on_write, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferUsec, &kSilenceSpec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, PA_STREAM_NOFLAGS, nullptr,
                                   nullptr) < 0) {
      return fail(session_->last_error());
    }
    session_->wait_until(
        [&] {
          auto st = pa_stream_get_state(stream_);
          return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        },
        pulse::kDefaultTimeout);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(session_->last_error());
    ready_ = true;
    return {};
  }

 private:
  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseSilence*>(userdata);
    self->session_->signal();
    if (self->ready_ && !self->failed_ && pa_stream_get_state(s) == PA_STREAM_FAILED) {
      self->failed_ = true;
      self->on_error_(self->session_->last_error());
    }
  }

  static void on_write(pa_stream* s, size_t bytes, void*) {
    while (bytes > 0) {
      void* data = nullptr;
      size_t n = bytes;
      if (pa_stream_begin_write(s, &data, &n) < 0 || !data || n == 0) return;
      std::memset(data, 0, n);
      if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= std::min(bytes, n);
    }
  }

  std::unique_ptr<pulse::Session> session_;
  OutputErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  bool failed_ = false;
};

Result<std::unique_ptr<OutputStream>> open_on(const std::string& sink,
                                              OutputErrorCallback on_error) {
  auto session = pulse::Session::connect(kClientName);
  if (!session) return fail(session.error());
  auto stream = std::make_unique<PulseSilence>(std::move(*session), std::move(on_error));
  if (auto opened = stream->open(sink); !opened) return fail(opened.error());
  return std::unique_ptr<OutputStream>(std::move(stream));
}

class PulseOutputLayer final : public OutputLayer {
 public:
  Result<std::unique_ptr<OutputStream>> open_default_output(OutputErrorCallback on_error) override {
    auto session = pulse::Session::connect(kClientName);
    if (!session) return fail(session.error());
    auto server = (*session)->server_info();
    if (!server) return fail(server.error());
    if (server->default_sink.empty()) return fail("no default output device");
    return open_on(server->default_sink, std::move(on_error));
  }

  Result<std::vector<OutputDevice>> output_devices() override {
    auto session = pulse::Session::connect(kClientName);
    if (!session) return fail(session.error());
    auto sinks = (*session)->sinks();
    if (!sinks) return fail(sinks.error());
    std::vector<OutputDevice> out;
    for (const auto& sink : *sinks) {
      OutputDevice d;
      d.id = sink.name;
      d.friendly_name = sink.description;
      d.interface_name = pulse::property(sink.properties, "device.product.name");
      d.describable = sink.description.has_value();
      out.push_back(std::move(d));
    }
    return out;
  }

  Result<std::unique_ptr<OutputStream>> open_output(const OutputDevice& device,
                                                    OutputErrorCallback on_error) override {
    return open_on(device.id, std::move(on_error));
  }
};

}  // namespace

std::shared_ptr<OutputLayer> system_output_layer() {
  static const auto layer = std::make_shared<PulseOutputLayer>();
  return layer;
}

}  // namespace velmor::audio
