#include "velmor-audio/recording.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "audio-actual/mic_devices.hpp"
#include "audio-device/handoff.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"
#include "velmor-audio/constants.hpp"
#include "velmor-audio/device_watcher.hpp"
#include "velmor-audio/orvanti.hpp"
#include "velmor-audio/recordings.hpp"
#include "velmor-audio/wind_downs.hpp"

namespace velmor::audio_plugin {

namespace {

constexpr const char* kLoopThread = "velmor-capture";
constexpr const char* kDeviceWatcherThread = "velmor-capture-devices";

RecordingId next_recording_id() {
  static std::atomic<RecordingId> next{1};
  return next.fetch_add(1);
}

// Where the capture loop leaves its summary for the stop that waits for it.
struct LoopOutcome {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::optional<CaptureSummary> summary;

  // Runs the loop and fills the outcome; it is marked finished even when the
  // loop throws, so a waiting stop is released.
  void run(CaptureLoopInputs inputs) {
    struct Finish {
      LoopOutcome& outcome;
      std::optional<CaptureSummary> summary;
      ~Finish() {
        {
          std::lock_guard lock(outcome.m);
          outcome.finished = true;
          outcome.summary = std::move(summary);
        }
        outcome.cv.notify_all();
      }
    } finish{*this, std::nullopt};
    finish.summary = run_capture_loop(std::move(inputs));
  }

  // Blocks until the loop has finished; its summary, or none.
  std::optional<CaptureSummary> wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return finished; });
    return std::move(summary);
  }
};

}  // namespace

RecordingPlatform system_recording_platform() {
  RecordingPlatform p;
  p.env = system::process_env;
  p.mic_devices = system_mic_devices();
  p.load_orvanti = [](const OrvantiPaths& paths) { return load_orvanti(paths); };
  p.start_capture_stream = [](audio::CaptureStreamSettings settings) {
    return audio::start_capture_stream(std::move(settings));
  };
  p.default_mic_name = [] { return audio::default_mic_name(); };
  p.spawn_device_monitor = [](Sender<audio::DeviceEvent> events) {
    return audio::spawn_device_monitor(std::move(events));
  };
  p.is_own_bluetooth_handoff = [] { return audio::is_own_bluetooth_handoff(); };
  return p;
}

// --- the running recording ---

struct ActiveRecording::Running {
  // The capture loop's control channel, as the page reaches it.
  ControlSender control;
  // The recording's device monitor; stopping it closes the watcher's
  // channel, which ends the watcher.
  std::optional<audio::DeviceMonitorHandle> device_monitor;
  Thread device_watcher;
  std::shared_ptr<StopFlag> stop;
  std::shared_ptr<LoopOutcome> outcome;
  // The thread "velmor-capture" running the capture loop, which holds the
  // capture stream's handle.
  Thread loop;
  // The capture stream's own thread: its workers and their devices end
  // with it.
  Thread stream;
  RecordingWindDowns* wind_downs = nullptr;

  // Waits for everything the recording runs to end, once its stop flag is
  // set.
  void wind_down() {
    // Stopping the monitor closes the watcher's channel.
    device_monitor.reset();
    // The loop drops the stream's handle on its way out, which cancels the
    // stream.
    loop.join();
    stream.join();
    device_watcher.join();
  }
};

ActiveRecording::ActiveRecording(std::string mic_name, RecordingStart started)
    : ActiveRecording(std::move(mic_name), started, std::make_shared<std::atomic<bool>>(false),
                      nullptr) {}

ActiveRecording::ActiveRecording(std::string mic_name, RecordingStart started,
                                 std::shared_ptr<std::atomic<bool>> capture_warning,
                                 std::unique_ptr<Running> running)
    : id_(next_recording_id()),
      mic_name_(std::move(mic_name)),
      started_(started),
      capture_warning_(std::move(capture_warning)),
      running_(std::move(running)) {}

ActiveRecording::~ActiveRecording() {
  if (running_) (void)stop();
}

bool ActiveRecording::widen_room() {
  if (!running_) return false;
  // A capture loop that has ended loses the message; nobody is told.
  (void)running_->control.try_send(CaptureControl::WidenRoom);
  log::info(kLogTarget, "room lane: taking the whole machine for this note");
  return true;
}

CaptureSummary ActiveRecording::stop() {
  std::shared_ptr<Running> running = std::move(running_);
  if (!running) return {};
  const auto since = std::chrono::steady_clock::now();
  running->stop->set();
  const std::shared_ptr<LoopOutcome> outcome = running->outcome;
  RecordingWindDowns& wind_downs =
      running->wind_downs ? *running->wind_downs : recording_wind_downs();
  // The wind-down runs on a thread of the owner of wind-downs, which joins
  // it once it has ended, so that this stop waits only for the summary.
  wind_downs.run([running = std::move(running)] { running->wind_down(); }, since);

  // The loop's last block is handled and the backups are finalized when the
  // summary comes.
  CaptureSummary summary;
  if (auto finished = outcome->wait()) summary = std::move(*finished);
  return summary;
}

CaptureSummary end_recording(std::unique_ptr<ActiveRecording> recording) {
  if (!recording) return {};
  return recording->stop();
}

// --- start ---

Result<AudioStartAnswer> audio_start(std::unique_ptr<ActiveRecording>& slot,
                                     const StartSettings& settings,
                                     const std::optional<std::filesystem::path>& app_data_dir,
                                     const RecordingPlatform& platform, FrameSink on_frame,
                                     std::optional<std::string> mic_device,
                                     std::optional<bool> echo_control) {
  Clock& clock = *platform.clock;

  if (slot) {
    // Its summary is lost; its backup folder stays complete on disk. Its
    // devices may still be closing while this recording opens its own.
    (void)end_recording(std::move(slot));
  }

  StartOptions options =
      gather_start_options(app_data_dir, settings, platform.env, std::move(mic_device),
                           echo_control, clock.system_now());

  const std::optional<std::string> device =
      choose_microphone(options.mic_device, *platform.mic_devices);
  EchoSetup echo = prepare_echo_engine(options.engine, options.echo_control,
                                       OrvantiPaths{options.orvanti_lib, options.orvanti_model},
                                       platform.load_orvanti);

  auto stream = platform.start_capture_stream(audio::CaptureStreamSettings{
      device, echo.builtin_canceller, kCaptureChunkSamples, kCaptureRateHz});
  if (!stream) return fail(stream.error());

  std::string mic_name = device ? *device : platform.default_mic_name();

  std::optional<BackupWriters> writers;
  if (options.recording_dir) {
    auto opened = open_backup_writers(*options.recording_dir, options.keep_raw_mic);
    // Dropping the stream's handle cancels it.
    if (!opened) return fail(opened.error());
    writers = std::move(*opened);
  }

  const RecordingStart started{unix_millis(clock.system_now()), clock.now()};
  auto stop = std::make_shared<StopFlag>();
  auto capture_warning = std::make_shared<std::atomic<bool>>(false);
  auto [control_tx, control_rx] = make_control_channel();

  auto [device_tx, device_rx] = make_channel<audio::DeviceEvent>(0);
  audio::DeviceMonitorHandle device_monitor = platform.spawn_device_monitor(std::move(device_tx));
  auto watcher = Thread::spawn(
      {kDeviceWatcherThread, 0},
      [events = std::make_shared<Receiver<audio::DeviceEvent>>(std::move(device_rx)),
       control = control_tx, handoff = platform.is_own_bluetooth_handoff](std::stop_token) mutable {
        watch_output_devices(std::move(*events), std::move(control), handoff);
      });
  if (!watcher) panic("spawn the device watcher thread");

  // The recording waits for the stream's thread itself; the loop's handle
  // only cancels the stream when the loop ends.
  Thread stream_thread = stream->take_thread();
  CaptureLoopInputs loop;
  loop.options = std::move(options);
  loop.device = device;
  loop.writers = std::move(writers);
  loop.stream = std::move(*stream);
  loop.stop = stop;
  loop.capture_warning = capture_warning;
  loop.control = std::move(control_rx);
  loop.on_frame = std::move(on_frame);
  loop.engine = std::move(echo.engine);
  loop.clock = &clock;
  auto outcome = std::make_shared<LoopOutcome>();
  auto loop_thread = Thread::spawn(
      {kLoopThread, 0}, [outcome, inputs = std::make_shared<CaptureLoopInputs>(std::move(loop))](
                            std::stop_token) { outcome->run(std::move(*inputs)); });
  if (!loop_thread) {
    // The stream's handle went with the loop's inputs and cancelled it; the
    // device monitor stops and the watcher ends with the handles below.
    stream_thread.join();
    device_monitor = {};
    watcher->join();
    return fail(loop_thread.error());
  }

  auto running = std::make_unique<ActiveRecording::Running>();
  running->control = std::move(control_tx);
  running->device_monitor = std::move(device_monitor);
  running->device_watcher = std::move(*watcher);
  running->stop = std::move(stop);
  running->outcome = std::move(outcome);
  running->loop = std::move(*loop_thread);
  running->stream = std::move(stream_thread);
  running->wind_downs = platform.wind_downs;
  slot = std::make_unique<ActiveRecording>(mic_name, started, std::move(capture_warning),
                                           std::move(running));
  return AudioStartAnswer{kCaptureRateHz, kPageChannels, std::move(mic_name)};
}

}  // namespace velmor::audio_plugin
