#include "velmor-audio/recording.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "audio-actual/capture/lane_request.hpp"
#include "audio-actual/mic_devices.hpp"
#include "audio-device/handoff.hpp"
#include "util/panic.hpp"
#include "velmor-audio/device_watcher.hpp"
#include "velmor-audio/orvanti.hpp"
#include "velmor-audio/recordings.hpp"

namespace velmor::recording {

namespace {

constexpr const char* kRuntimeThread = "velmor-capture";
constexpr const char* kDeviceWatcherThread = "velmor-capture-devices";

// The two lanes' request senders behind the loop's hooks.
struct LaneRequests {
  audio::LaneRequestSender mic;
  audio::LaneRequestSender speaker;
};

// Starts the capture stream on the runtime and answers its handles.
Result<CaptureHandles> start_capture_stream(CaptureRuntime& runtime,
                                            const RecordingPlatform& platform,
                                            const std::optional<std::string>& device,
                                            std::shared_ptr<std::atomic<bool>> builtin_canceller) {
  auto [mic_tx, mic_rx] = audio::new_lane_request_channel();
  auto [speaker_tx, speaker_rx] = audio::new_lane_request_channel();
  std::stop_source cancel;
  auto [events_tx, events_rx] = make_channel<audio::CaptureEvent>(audio::kCaptureEventCapacity);

  auto config = std::make_shared<audio::CaptureStreamConfig>(audio::CaptureStreamConfig{
      device, std::move(mic_rx), cancel, std::move(speaker_rx), std::move(events_tx),
      builtin_canceller, kCaptureChunkSamples, kCaptureRateHz});
  auto lanes =
      std::make_shared<LaneRequests>(LaneRequests{std::move(mic_tx), std::move(speaker_tx)});

  CaptureHandles handles;
  handles.events = std::move(events_rx);
  handles.reopen_lane = [lanes](std::optional<std::string> device, bool force) {
    audio::reopen_capture_lanes(lanes->mic, lanes->speaker, device, force);
  };
  handles.echo_switch = [lanes, builtin_canceller](bool on) {
    audio::set_echo_cancellation(*builtin_canceller, lanes->speaker, on);
  };
  handles.cancel = StreamCancel(cancel);

  auto spawned =
      runtime.spawn([run = platform.run_capture_stream, config] { run(std::move(*config)); });
  if (!spawned) return fail(spawned.error());
  return handles;
}

}  // namespace

RecordingPlatform system_recording_platform() {
  RecordingPlatform p;
  p.env = process_env();
  p.mic_devices = system_mic_devices();
  p.load_orvanti = [](const OrvantiPaths& paths) { return load_orvanti(paths); };
  p.run_capture_stream = [](audio::CaptureStreamConfig config) {
    audio::run_capture_stream(std::move(config));
  };
  p.default_mic_name = [] { return audio::default_mic_name(); };
  p.spawn_device_monitor = [](Sender<audio::DeviceEvent> events) {
    return audio::spawn_device_monitor(std::move(events));
  };
  p.is_own_bluetooth_handoff = [] { return audio::is_own_bluetooth_handoff(); };
  return p;
}

// --- runtime and loop task ---

Status CaptureRuntime::spawn(std::function<void()> task) {
  auto thread =
      Thread::spawn({kRuntimeThread, 0}, [task = std::move(task)](std::stop_token) { task(); });
  if (!thread) return fail(thread.error());
  workers_.push_back(std::move(*thread));
  return {};
}

void CaptureRuntime::shutdown_in_background() {
  for (auto& worker : workers_) worker.detach();
  workers_.clear();
}

struct LoopTask::Cell {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::optional<CaptureSummary> summary;
};

std::shared_ptr<LoopTask::Cell> LoopTask::new_cell() {
  return std::make_shared<Cell>();
}

std::function<void()> LoopTask::body(std::shared_ptr<Cell> cell, CaptureLoopInputs inputs) {
  auto shared_inputs = std::make_shared<CaptureLoopInputs>(std::move(inputs));
  return [cell = std::move(cell), shared_inputs] {
    // Marks the task finished on every way out, also while a panic unwinds.
    struct Finish {
      Cell& cell;
      std::optional<CaptureSummary> summary;
      ~Finish() {
        {
          std::lock_guard lock(cell.m);
          cell.finished = true;
          cell.summary = std::move(summary);
        }
        cell.cv.notify_all();
      }
    } finish{*cell, std::nullopt};
    finish.summary = run_capture_loop(std::move(*shared_inputs));
  };
}

std::optional<CaptureSummary> LoopTask::wait() {
  if (!cell_) return std::nullopt;
  std::unique_lock lock(cell_->m);
  cell_->cv.wait(lock, [&] { return cell_->finished; });
  return std::move(cell_->summary);
}

// --- the running recording ---

ActiveRecording::ActiveRecording(Parts parts)
    : id_(parts.id),
      runtime_(std::move(parts.runtime)),
      device_watch_(std::move(parts.device_watch)),
      mic_name_(std::move(parts.mic_name)),
      started_unix_ms_(parts.started_unix_ms),
      stop_(std::move(parts.stop)),
      capture_warning_(std::move(parts.capture_warning)),
      last_room_sound_ms_(std::move(parts.last_room_sound_ms)),
      control_(std::move(parts.control)),
      loop_task_(std::move(parts.loop_task)) {}

ActiveRecording::~ActiveRecording() {
  // A recording dropped while running is stopped first; its summary is lost.
  if (runtime_) (void)stop_recording(*this);
}

bool ActiveRecording::capture_warning() const {
  return capture_warning_ && capture_warning_->load();
}

uint64_t ActiveRecording::last_room_sound_ms() const {
  return last_room_sound_ms_ ? last_room_sound_ms_->load() : 0;
}

CaptureSummary stop_recording(ActiveRecording& r) {
  if (r.stop_) r.stop_->set();
  // Stops the device monitor; the watcher thread ends when its channel closes.
  r.device_watch_.reset();
  capture_control_slot().clear(r.id_);

  std::optional<LoopTask> task = std::exchange(r.loop_task_, std::nullopt);
  CaptureSummary summary;
  if (task && r.runtime_) {
    if (auto finished = task->wait()) summary = std::move(*finished);
  }
  if (auto runtime = std::exchange(r.runtime_, std::nullopt)) runtime->shutdown_in_background();
  return summary;
}

void drop_active_recording(std::unique_ptr<ActiveRecording> recording) {
  recording.reset();
}

CaptureSummary end_recording(std::unique_ptr<ActiveRecording> recording) {
  if (!recording) return {};
  CaptureSummary summary = stop_recording(*recording);
  drop_active_recording(std::move(recording));
  return summary;
}

// --- start ---

Result<AudioStartAnswer> audio_start(RecordingHost& host, const RecordingPlatform& platform,
                                     FrameSink on_frame, std::optional<std::string> mic_device,
                                     std::optional<bool> echo_control) {
  Clock& clock = *platform.clock;

  auto slot = host.lock_recording_slot();
  if (!slot) return fail(slot.error());
  if (auto leftover = (*slot)->take()) {
    // Its summary is lost; its backup folder stays complete on disk.
    (void)end_recording(std::move(leftover));
  }

  const auto app_data_dir = host.app_data_dir();
  const StartSettings settings = host.start_settings();
  StartOptions options =
      gather_start_options(app_data_dir, settings, platform.env, std::move(mic_device),
                           echo_control, clock.system_now());

  const std::optional<std::string> device =
      choose_microphone(options.mic_device, *platform.mic_devices);
  EchoSetup echo = prepare_echo_engine(options.engine, options.echo_control,
                                       OrvantiPaths{options.orvanti_lib, options.orvanti_model},
                                       platform.load_orvanti);
  auto builtin_canceller = std::make_shared<std::atomic<bool>>(echo.builtin_canceller);

  CaptureRuntime runtime;
  auto handles = start_capture_stream(runtime, platform, device, builtin_canceller);
  if (!handles) return fail(handles.error());

  std::string mic_name = device ? *device : platform.default_mic_name();

  std::optional<BackupWriters> writers;
  if (options.recording_dir) {
    auto opened = open_backup_writers(*options.recording_dir, options.keep_raw_mic);
    // Dropping the handles cancels the stream; the runtime lets it end.
    if (!opened) return fail(opened.error());
    writers = std::move(*opened);
  }

  const uint64_t started_ms = unix_millis(clock.system_now());
  auto stop = std::make_shared<StopFlag>();
  auto last_room_sound_ms = std::make_shared<std::atomic<uint64_t>>(started_ms);
  auto capture_warning = std::make_shared<std::atomic<bool>>(false);
  auto [control_tx, control_rx] = make_control_channel();

  auto [device_tx, device_rx] = make_channel<audio::DeviceEvent>(0);
  ActiveRecording::DeviceWatch device_watch{platform.spawn_device_monitor(std::move(device_tx))};
  auto watcher = Thread::spawn(
      {kDeviceWatcherThread, 0},
      [events = std::make_shared<Receiver<audio::DeviceEvent>>(std::move(device_rx)),
       control = control_tx, handoff = platform.is_own_bluetooth_handoff](std::stop_token) mutable {
        watch_output_devices(std::move(*events), std::move(control), handoff);
      });
  if (!watcher) panic("spawn the device watcher thread");
  watcher->detach();

  const uint64_t id = next_recording_id();
  capture_control_slot().publish(id, control_tx);

  CaptureLoopInputs loop;
  loop.options = std::move(options);
  loop.device = device;
  loop.writers = std::move(writers);
  loop.handles = std::move(*handles);
  loop.stop = stop;
  loop.last_room_sound_ms = last_room_sound_ms;
  loop.capture_warning = capture_warning;
  loop.control = std::move(control_rx);
  loop.on_frame = std::move(on_frame);
  loop.engine = std::move(echo.engine);
  loop.clock = &clock;
  auto cell = LoopTask::new_cell();
  if (auto spawned = runtime.spawn(LoopTask::body(cell, std::move(loop))); !spawned) {
    capture_control_slot().clear(id);
    return fail(spawned.error());
  }

  ActiveRecording::Parts parts;
  parts.id = id;
  parts.runtime = std::move(runtime);
  parts.device_watch = std::move(device_watch);
  parts.mic_name = mic_name;
  parts.started_unix_ms = started_ms;
  parts.stop = std::move(stop);
  parts.capture_warning = std::move(capture_warning);
  parts.last_room_sound_ms = std::move(last_room_sound_ms);
  parts.control = std::move(control_tx);
  parts.loop_task = LoopTask(std::move(cell));
  (*slot)->store(std::make_unique<ActiveRecording>(std::move(parts)));
  slot->reset();

  host.set_recording_started(clock.now());
  host.clear_pending_card();
  host.refresh_tray();
  return AudioStartAnswer{kCaptureRateHz, kPageChannels, std::move(mic_name)};
}

}  // namespace velmor::recording
