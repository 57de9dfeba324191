// Stand-ins for starting a recording without devices: an application whose
// recording slot, settings and neighbours are recorded, a capture stream
// that sends scripted blocks and notes what it was asked, and a device
// watcher the test drives.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_env.hpp"
#include "velmor-audio/recording.hpp"

namespace velmor::recording::testing {

// The capture stream: sends `blocks` blocks (microphone `mic_level`, room
// silent), then records lane requests until it is cancelled. Shared with the
// stream's thread, which may outlive the test's view of the recording.
struct FakeStream {
  std::mutex m;
  std::condition_variable cv;
  size_t blocks = 0;
  float mic_level = 0.2f;
  int runs = 0;
  bool sent = false;
  bool ended = false;
  std::optional<std::string> device;
  std::shared_ptr<std::atomic<bool>> echo_flag;
  bool echo_at_start = false;
  std::vector<audio::LaneRequest> mic_requests;
  std::vector<audio::LaneRequest> speaker_requests;

  void run(audio::CaptureStreamConfig config) {
    {
      std::lock_guard lock(m);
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
    mark([&] { sent = true; });
    const auto stop = config.cancel.get_token();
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
    mark([&] { ended = true; });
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
  std::map<std::string, std::string> env;
  std::vector<std::string> mic_names;
  std::shared_ptr<int> orvanti_loads = std::make_shared<int>(0);
  bool orvanti_loads_ok = true;
  Clock* clock = &system_clock();

  RecordingPlatform platform() {
    RecordingPlatform p;
    p.env = fake_env(env);
    p.mic_devices = std::make_shared<FakeMics>(mic_names);
    p.load_orvanti = [loads = orvanti_loads, ok = orvanti_loads_ok](
                         const OrvantiPaths&) -> Result<std::unique_ptr<EchoProcessor>> {
      ++*loads;
      if (!ok) return fail("Orvanti: no library path (VELMOR_ORVANTI_LIB)");
      return std::unique_ptr<EchoProcessor>(std::make_unique<HalvingEngine>());
    };
    p.run_capture_stream = [s = stream](audio::CaptureStreamConfig c) { s->run(std::move(c)); };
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

// The application side: the recording slot behind a lock, the settings, the
// data folder and the neighbours' calls in order.
class FakeHost final : public RecordingHost {
 public:
  std::mutex slot_lock;
  std::unique_ptr<ActiveRecording> slot;
  bool poisoned = false;
  std::optional<std::filesystem::path> data_dir;
  StartSettings settings{7, false, ""};
  std::vector<std::string> calls;
  bool filled_and_unlocked_when_started = false;

  Result<std::unique_ptr<RecordingSlot>> lock_recording_slot() override {
    std::unique_lock lock(slot_lock);
    if (poisoned) return fail("poisoned lock: another task failed inside");
    return std::unique_ptr<RecordingSlot>(std::make_unique<Locked>(*this, std::move(lock)));
  }
  StartSettings start_settings() override { return settings; }
  std::optional<std::filesystem::path> app_data_dir() override { return data_dir; }
  void set_recording_started(Instant) override {
    std::unique_lock lock(slot_lock, std::try_to_lock);
    filled_and_unlocked_when_started = lock.owns_lock() && slot != nullptr;
    calls.push_back("started");
  }
  void clear_pending_card() override { calls.push_back("clear_pending_card"); }
  void refresh_tray() override { calls.push_back("refresh_tray"); }

  std::unique_ptr<ActiveRecording> take() {
    std::lock_guard lock(slot_lock);
    return std::move(slot);
  }

 private:
  class Locked final : public RecordingSlot {
   public:
    Locked(FakeHost& host, std::unique_lock<std::mutex> lock)
        : host_(host), lock_(std::move(lock)) {}
    std::unique_ptr<ActiveRecording> take() override { return std::move(host_.slot); }
    void store(std::unique_ptr<ActiveRecording> r) override { host_.slot = std::move(r); }

   private:
    FakeHost& host_;
    std::unique_lock<std::mutex> lock_;
  };
};

}  // namespace velmor::recording::testing
