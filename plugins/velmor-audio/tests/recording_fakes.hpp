// Stand-ins for starting a recording without devices: the application's
// recording slot, settings and data folder, a capture stream that sends
// scripted blocks and notes what it was asked, and a device watcher the test
// drives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "system/environment.hpp"
#include "velmor-audio/recording.hpp"

namespace velmor::audio_plugin::testing {

// The capture stream: sends `blocks` blocks (microphone `mic_level`, room
// silent), reports the microphone lane failed when `mic_fails`, then records
// lane requests until it is cancelled. Shared with the
// stream's thread, which may outlive the test's view of the recording.
struct FakeStream {
  std::mutex m;
  std::condition_variable cv;
  size_t blocks = 0;
  float mic_level = 0.2f;
  bool mic_fails = false;
  int runs = 0;
  bool sent = false;
  bool ended = false;
  std::optional<std::string> device;
  std::shared_ptr<std::atomic<bool>> echo_flag;
  bool echo_at_start = false;
  std::vector<audio::LaneRequest> mic_requests;
  std::vector<audio::LaneRequest> speaker_requests;
  // Devices that take their time to close: once cancelled, the stream ends
  // only when the test lets it.
  bool slow_to_close = false;
  bool may_close = false;
  // How long the devices take to close once cancelled (and let close).
  std::chrono::milliseconds close_time{0};
  // Runs whose devices have closed; a run that began while an earlier one
  // was still closing its devices.
  int closes = 0;
  bool opened_while_closing = false;

  void run(audio::CaptureStreamConfig config) {
    {
      std::lock_guard lock(m);
      if (closes < runs) opened_while_closing = true;
      ++runs;
      device = config.mic_device;
      echo_flag = config.echo_cancellation;
      echo_at_start = config.echo_cancellation->load();
    }
    for (size_t i = 0; i < blocks; ++i) {
      auto mic = std::make_shared<const std::vector<float>>(config.chunk_size, mic_level);
      auto room = std::make_shared<const std::vector<float>>(config.chunk_size, 0.0f);
      config.events.send({audio::CaptureEvent::Block{mic, room, std::nullopt}});
    }
    if (mic_fails) {
      config.events.send({audio::CaptureEvent::ChannelFailed{
          audio::CaptureChannel::Mic,
          audio::CaptureError::of(audio::CaptureErrorKind::MicStreamEnded)}});
    }
    mark([&] { sent = true; });
    const auto stop = config.cancel;
    while (!stop.stop_requested()) {
      std::optional<audio::LaneRequest> request;
      while (config.mic_requests.try_recv(request) == RecvStatus::Ok) {
        mark([&] { mic_requests.push_back(*request); });
      }
      while (config.speaker_requests.try_recv(request) == RecvStatus::Ok) {
        mark([&] { speaker_requests.push_back(*request); });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return !slow_to_close || may_close; });
    }
    std::this_thread::sleep_for(close_time);
    mark([&] {
      ended = true;
      ++closes;
    });
  }

  template <class F>
  void mark(F f) {
    {
      std::lock_guard lock(m);
      f();
    }
    cv.notify_all();
  }
  template <class P>
  bool wait_for(P predicate) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(5), predicate);
  }
  template <class F>
  auto read(F f) {
    std::lock_guard lock(m);
    return f();
  }
};

// Device changes the test announces to the recording's device monitor.
struct FakeDevices {
  std::mutex m;
  std::condition_variable_any cv;
  std::deque<audio::DeviceEvent> queued;
  std::atomic<bool> watch_ended{false};  // the recording's device monitor has stopped

  void announce(audio::DeviceEvent event) {
    {
      std::lock_guard lock(m);
      queued.push_back(event);
    }
    cv.notify_all();
  }

  class Watcher final : public audio::DeviceWatcher {
   public:
    explicit Watcher(std::shared_ptr<FakeDevices> devices) : devices_(std::move(devices)) {}
    void run(std::stop_token stop, const std::function<void(audio::DeviceEvent)>& notice) override {
      std::unique_lock lock(devices_->m);
      while (devices_->cv.wait(lock, stop, [&] { return !devices_->queued.empty(); })) {
        auto event = devices_->queued.front();
        devices_->queued.pop_front();
        lock.unlock();
        notice(event);
        lock.lock();
      }
      devices_->watch_ended = true;
    }

   private:
    std::shared_ptr<FakeDevices> devices_;
  };
};

// A machine whose default input is not Bluetooth, with these input names.
class FakeMics final : public MicDevices {
 public:
  explicit FakeMics(std::vector<std::string> names) : names_(std::move(names)) {}
  std::optional<audio::EndpointInfo> default_capture_endpoint() override { return std::nullopt; }
  std::vector<audio::EndpointInfo> list_capture_endpoints() override { return {}; }
  std::vector<std::string> list_mic_devices() override { return names_; }

 private:
  std::vector<std::string> names_;
};

// An external engine that halves the microphone.
class HalvingEngine final : public EchoProcessor {
 public:
  std::vector<float> process(std::span<const float> mic, std::span<const float> ref) override {
    std::vector<float> out(std::min(mic.size(), ref.size()));
    for (size_t i = 0; i < out.size(); ++i) out[i] = mic[i] / 2;
    return out;
  }
  void reset() override {}
};

struct FakePlatform {
  std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::map<std::string, std::string, std::less<>> env;
  std::vector<std::string> mic_names;
  std::shared_ptr<int> orvanti_loads = std::make_shared<int>(0);
  bool orvanti_loads_ok = true;
  Clock* clock = &system_clock();

  RecordingPlatform platform() {
    RecordingPlatform p;
    p.env = system::fixed_environment(env);
    p.mic_devices = std::make_shared<FakeMics>(mic_names);
    p.load_orvanti = [loads = orvanti_loads, ok = orvanti_loads_ok](
                         const OrvantiPaths&) -> Result<std::unique_ptr<EchoProcessor>> {
      ++*loads;
      if (!ok) return fail("Orvanti: no library path (VELMOR_ORVANTI_LIB)");
      return std::unique_ptr<EchoProcessor>(std::make_unique<HalvingEngine>());
    };
    p.start_capture_stream = [s = stream](audio::CaptureStreamSettings settings) {
      return audio::CaptureStream::start(
          std::move(settings), [s](audio::CaptureStreamConfig c) { s->run(std::move(c)); });
    };
    p.default_mic_name = [] { return std::string("Fake Default Mic"); };
    p.spawn_device_monitor = [d = devices](Sender<audio::DeviceEvent> events) {
      return audio::spawn_device_monitor(std::move(events),
                                         std::make_unique<FakeDevices::Watcher>(d));
    };
    p.is_own_bluetooth_handoff = [] { return false; };
    p.clock = clock;
    return p;
  }
};

// The application's side of a start: the recording slot (locked by the
// caller in the program), the settings and the data folder.
struct FakeApp {
  std::unique_ptr<ActiveRecording> slot;
  std::optional<std::filesystem::path> data_dir;
  StartSettings settings{7, false, ""};

  FakeApp() = default;
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;
  // The end of a test, as the program's exit: a recording left in the slot
  // stops, and the process's owner of wind-downs has joined every stopped
  // recording's threads before the test is over.
  ~FakeApp() {
    (void)end_recording(take());
    recording_wind_downs().finish();
  }

  Result<AudioStartAnswer> start(const RecordingPlatform& platform, FrameSink frames,
                                 std::optional<std::string> mic_device,
                                 std::optional<bool> echo_control) {
    return audio_start(slot, settings, data_dir, platform, std::move(frames), std::move(mic_device),
                       echo_control);
  }
  std::unique_ptr<ActiveRecording> take() { return std::move(slot); }
};

}  // namespace velmor::audio_plugin::testing
