// A scripted audio device layer: devices with names, configurations and
// stream behaviour set by the test, and streams whose callbacks the test
// drives as the layer's thread would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio-actual/device_layer.hpp"

namespace velmor::audio::testing {

// A gate a fake stream build waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

class FakeStream final : public InputStream {
 public:
  FakeStream(InputDataCallback on_data, StreamErrorCallback on_error,
             std::optional<LayerError> play_failure, bool close_throws,
             std::shared_ptr<std::atomic<int>> destroyed)
      : on_data(std::move(on_data)),
        on_error(std::move(on_error)),
        play_failure_(std::move(play_failure)),
        close_throws_(close_throws),
        destroyed_(std::move(destroyed)) {}
  ~FakeStream() override { ++*destroyed_; }

  Result<void, LayerError> play() override {
    if (play_failure_) return fail(*play_failure_);
    playing = true;
    return {};
  }
  void close() override {
    if (close_throws_) throw std::runtime_error("release failed");
  }

  // Delivers interleaved samples as the layer's callback would.
  template <class T>
  void deliver(const std::vector<T>& samples) {
    on_data(InputBuffer{samples.data(), samples.size(), std::nullopt, std::nullopt});
  }
  // The same, one channel, with the time the layer received them.
  // `reported`: what the audio system says of the capture times with it.
  void deliver_at(const std::vector<float>& samples, Instant arrival,
                  std::optional<CaptureMark> reported = std::nullopt) {
    on_data(InputBuffer{samples.data(), samples.size(),
                        CaptureMark{arrival, static_cast<int64_t>(samples.size())}, reported});
  }
  // A hole of `samples` samples (one channel) the server reported.
  void hole_at(size_t samples, Instant arrival) {
    on_data(InputBuffer{nullptr, samples, CaptureMark{arrival, static_cast<int64_t>(samples)},
                        std::nullopt});
  }

  InputDataCallback on_data;
  StreamErrorCallback on_error;
  bool playing = false;

 private:
  std::optional<LayerError> play_failure_;
  bool close_throws_;
  std::shared_ptr<std::atomic<int>> destroyed_;
};

class FakeDevice final : public AudioDevice {
 public:
  FakeDevice(std::optional<std::string> id, std::optional<DeviceNames> names,
             StreamConfig config = {SampleFormat::F32, 1, 16000}, bool capture = true)
      : id_(std::move(id)), names_(std::move(names)), config_(config), capture_(capture) {}

  // Script.
  std::optional<LayerError> config_failure;
  std::optional<LayerError> build_failure;
  std::optional<LayerError> play_failure;
  std::shared_ptr<Gate> build_gate;  // when set, the build waits for it
  bool close_throws = false;

  // What happened.
  std::atomic<int> builds{0};
  std::shared_ptr<std::atomic<int>> streams_destroyed = std::make_shared<std::atomic<int>>(0);
  // The stream built last; valid while its owner keeps it.
  FakeStream* last_stream() {
    std::lock_guard lock(m_);
    return last_stream_;
  }

  std::optional<std::string> id() const override { return id_; }
  std::optional<DeviceNames> names() const override { return names_; }
  bool is_capture() const override { return capture_; }
  Result<StreamConfig, LayerError> default_input_config() const override {
    if (config_failure) return fail(*config_failure);
    return config_;
  }
  Result<std::unique_ptr<InputStream>, LayerError> build_input_stream(
      const StreamConfig&, InputDataCallback on_data, StreamErrorCallback on_error) override {
    ++builds;
    if (build_gate) build_gate->wait();
    if (build_failure) return fail(*build_failure);
    auto stream = std::make_unique<FakeStream>(std::move(on_data), std::move(on_error),
                                               play_failure, close_throws, streams_destroyed);
    {
      std::lock_guard lock(m_);
      last_stream_ = stream.get();
    }
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::optional<std::string> id_;
  std::optional<DeviceNames> names_;
  StreamConfig config_;
  bool capture_;
  std::mutex m_;
  FakeStream* last_stream_ = nullptr;
};

inline std::shared_ptr<FakeDevice> named_device(const std::string& name,
                                                StreamConfig config = {SampleFormat::F32, 1,
                                                                       16000}) {
  return std::make_shared<FakeDevice>("id:" + name, DeviceNames{name, std::nullopt}, config);
}

class FakeDeviceLayer final : public AudioDeviceLayer {
 public:
  std::vector<std::shared_ptr<FakeDevice>> inputs;
  std::vector<std::shared_ptr<FakeDevice>> outputs;
  std::shared_ptr<FakeDevice> default_input;
  std::optional<LayerError> enumeration_failure;

  Result<DeviceList, LayerError> devices() override {
    if (enumeration_failure) return fail(*enumeration_failure);
    DeviceList out(inputs.begin(), inputs.end());
    out.insert(out.end(), outputs.begin(), outputs.end());
    return out;
  }
  Result<DeviceList, LayerError> input_devices() override {
    if (enumeration_failure) return fail(*enumeration_failure);
    return DeviceList(inputs.begin(), inputs.end());
  }
  std::shared_ptr<AudioDevice> default_input_device() override { return default_input; }
};

}  // namespace velmor::audio::testing
