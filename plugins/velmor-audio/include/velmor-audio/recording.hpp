// Starting a recording: what it runs on, and the start itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio-actual/capture/capture_stream.hpp"
#include "device-monitor/device_monitor.hpp"
#include "system/environment.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "velmor-audio/active_recording.hpp"
#include "velmor-audio/capture_loop.hpp"
#include "velmor-audio/echo_engine.hpp"
#include "velmor-audio/mic_choice.hpp"
#include "velmor-audio/start_options.hpp"
#include "velmor-audio/summary.hpp"
#include "velmor-audio/wind_downs.hpp"

namespace velmor::audio_plugin {

// What a recording runs on. The program uses system_recording_platform();
// tests replace the parts that would touch devices.
struct RecordingPlatform {
  system::EnvLookup env;
  std::shared_ptr<MicDevices> mic_devices;
  OrvantiLoader load_orvanti;
  // Starts the capture stream; fails with the system's reason.
  std::function<Result<audio::CaptureStream>(audio::CaptureStreamSettings settings)>
      start_capture_stream;
  std::function<std::string()> default_mic_name;
  std::function<audio::DeviceMonitorHandle(Sender<audio::DeviceEvent> events)> spawn_device_monitor;
  std::function<bool()> is_own_bluetooth_handoff;
  Clock* clock = &system_clock();
  // Who runs and joins the wind-downs of stopped recordings.
  RecordingWindDowns* wind_downs = &recording_wind_downs();
};

RecordingPlatform system_recording_platform();

// The body of the page command audio_start, on the main thread, with the
// application's recording slot held locked by the caller for the whole call:
// stops a recording still in the slot (waiting for its summary, not for its
// devices to close), starts the capture with the chosen
// microphone and echo engine, opens the backups (without `app_data_dir`, a
// recording without backups), starts the device watcher and the capture
// loop, and stores the recording in the slot. Either the slot holds the
// complete new recording afterwards or nothing is left running.
Result<AudioStartAnswer> audio_start(std::unique_ptr<ActiveRecording>& slot,
                                     const StartSettings& settings,
                                     const std::optional<std::filesystem::path>& app_data_dir,
                                     const RecordingPlatform& platform, FrameSink on_frame,
                                     std::optional<std::string> mic_device,
                                     std::optional<bool> echo_control);

}  // namespace velmor::audio_plugin
