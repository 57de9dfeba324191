// The audio device layer on PulseAudio. Sources are the input devices, sinks
// the outputs. Every stream has a connection of its own, whose main-loop
// thread is the layer's callback thread; the lists and the defaults are
// asked on the program's shared connection.
#include <pulse/pulseaudio.h>

#include "audio-actual/device_layer.hpp"
#include "audio-device/pulse.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kClientName = "Velmor microphone";
// Delivery size the layer asks the server for: half a capture chunk, so
// that a chunk is ready soon after its last sample was captured, while the
// server and this process wake only twice per chunk. (The server's timing
// reports and enough on-time deliveries still place the samples to well
// within a millisecond.)
constexpr std::chrono::milliseconds kFragment{60};

std::optional<SampleFormat> layer_format(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return SampleFormat::F32;
    // 24-bit samples widen to 32 bits without loss; the server converts.
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::I32;
    default:
      return std::nullopt;
  }
}

std::optional<pa_sample_format_t> server_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    default:
      return std::nullopt;
  }
}

LayerError layer_error(std::string kind, std::string description) {
  return {std::move(kind), std::move(description)};
}

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::unique_ptr<pulse::Session> session, InputDataCallback on_data,
                   StreamErrorCallback on_error)
      : session_(std::move(session)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        stream_(std::make_unique<pulse::RecordStream>(*session_)) {}
  ~PulseInputStream() override { close(); }

  Result<void, LayerError> connect(const std::string& source, const pa_sample_spec& sample_format) {
    auto lock = session_->lock();
    sample_size_ = pa_sample_size(&sample_format);
    if (auto created = stream_->create("Velmor microphone", sample_format); !created) {
      return fail(layer_error("stream_config_not_supported", created.error().text));
    }
    auto connected = stream_->connect(
        source, kFragment, [this] { read(); },
        [this](const std::string& description) { on_error_(description); });
    if (!connected) return fail(layer_error("device_not_available", connected.error().text));
    return {};
  }

  Result<void, LayerError> play() override {
    auto lock = session_->lock();
    if (auto played = stream_->start(); !played) {
      return fail(layer_error("backend_specific", played.error().text));
    }
    return {};
  }

  void close() override {
    if (!session_) return;
    {
      // Held while the stream goes, so that no callback is still using it.
      auto lock = session_->lock();
      stream_.reset();
    }
    session_.reset();  // stops the callback thread
  }

 private:
  // On the layer's thread, with the session locked: hands every fragment
  // that has arrived to the callback. A hole (no data) is delivered as
  // silence of its length, so the microphone keeps its time against the
  // room.
  void read() {
    for (;;) {
      auto fragment = stream_->peek();
      if (!fragment || !*fragment) return;
      const pulse::RecordFragment& f = **fragment;
      on_data_(InputBuffer{f.data, f.bytes / sample_size_, f.arrived, f.reported});
      stream_->drop();
    }
  }

  std::unique_ptr<pulse::Session> session_;
  InputDataCallback on_data_;
  StreamErrorCallback on_error_;
  std::unique_ptr<pulse::RecordStream> stream_;
  size_t sample_size_ = 1;
};

class PulseDevice final : public AudioDevice {
 public:
  PulseDevice(std::string name, std::optional<std::string> description,
              std::optional<std::string> product, bool capture)
      : name_(std::move(name)),
        description_(std::move(description)),
        product_(std::move(product)),
        capture_(capture) {}

  std::optional<std::string> id() const override { return name_; }
  std::optional<DeviceNames> names() const override {
    if (!description_ && !product_) return std::nullopt;
    return DeviceNames{description_, product_};
  }
  bool is_capture() const override { return capture_; }

  Result<StreamConfig, LayerError> default_input_config() const override {
    if (!capture_) return fail(layer_error("stream_type_not_supported", "not an input device"));
    auto source = current_source();
    if (!source) return fail(source.error());
    auto format = layer_format(source->sample_spec.format);
    if (!format) {
      return fail(layer_error(
          "backend_specific",
          std::string("sample format ") + pa_sample_format_to_string(source->sample_spec.format)));
    }
    return StreamConfig{*format, source->sample_spec.channels, source->sample_spec.rate};
  }

  Result<std::unique_ptr<InputStream>, LayerError> build_input_stream(
      const StreamConfig& config, InputDataCallback on_data,
      StreamErrorCallback on_error) override {
    auto format = server_format(config.sample_format);
    if (!format || config.channels == 0 || config.channels > PA_CHANNELS_MAX) {
      return fail(layer_error("stream_config_not_supported", "the stream format is not supported"));
    }
    auto session = pulse::Session::connect(kClientName);
    if (!session) return fail(layer_error("backend_specific", session.error().text));
    pa_sample_spec sample_format{*format, config.sample_rate,
                                 static_cast<uint8_t>(config.channels)};
    auto stream = std::make_unique<PulseInputStream>(std::move(*session), std::move(on_data),
                                                     std::move(on_error));
    auto connected = stream->connect(name_, sample_format);
    if (!connected) return fail(connected.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  Result<pulse::SourceInfo, LayerError> current_source() const {
    auto session = pulse::shared_connection().session();
    if (!session) return fail(layer_error("backend_specific", session.error().text));
    auto source = (*session)->source(name_);
    if (!source) return fail(layer_error("backend_specific", source.error().text));
    if (!source->has_value()) {
      return fail(
          layer_error("device_not_available", "The requested device is no longer available."));
    }
    return std::move(**source);
  }

  std::string name_;
  std::optional<std::string> description_;
  std::optional<std::string> product_;
  bool capture_;
};

template <class Info>
std::shared_ptr<AudioDevice> device_of(const Info& info, bool capture) {
  return std::make_shared<PulseDevice>(info.name, info.description,
                                       pulse::property(info.properties, "device.product.name"),
                                       capture);
}

class PulseDeviceLayer final : public AudioDeviceLayer {
 public:
  Result<DeviceList, LayerError> devices() override { return list(true); }
  Result<DeviceList, LayerError> input_devices() override { return list(false); }

  std::shared_ptr<AudioDevice> default_input_device() override {
    auto session = pulse::shared_connection().session();
    if (!session) return nullptr;
    auto server = (*session)->server_info();
    if (!server || server->default_source.empty()) return nullptr;
    auto source = (*session)->source(server->default_source);
    if (!source || !source->has_value()) return nullptr;
    return device_of(**source, true);
  }

 private:
  Result<DeviceList, LayerError> list(bool with_outputs) {
    auto session = pulse::shared_connection().session();
    if (!session) return fail(layer_error("backend_specific", session.error().text));
    DeviceList out;
    auto sources = (*session)->sources();
    if (!sources) return fail(layer_error("backend_specific", sources.error().text));
    for (const auto& s : *sources) out.push_back(device_of(s, true));
    if (with_outputs) {
      auto sinks = (*session)->sinks();
      if (!sinks) return fail(layer_error("backend_specific", sinks.error().text));
      for (const auto& s : *sinks) out.push_back(device_of(s, false));
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<AudioDeviceLayer> system_device_layer() {
  static const auto layer = std::make_shared<PulseDeviceLayer>();
  return layer;
}

}  // namespace velmor::audio
