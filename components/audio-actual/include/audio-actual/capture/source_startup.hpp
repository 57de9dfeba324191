// The start-up side of a lane: opening an audio device may take long or never
// return, so a source worker opens its source on a short-lived
// "audio-capture-startup" thread and waits for the answer with a deadline of
// its own. At most one opener per lane runs in the whole process.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio-actual/capture/capture_types.hpp"
#include "audio-actual/source.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"

namespace velmor::audio {

using SourceStartupResult = OpenSourceResult;

// Everything one start moves into its thread.
struct SourceStartup {
  std::vector<std::string> device_names;   // names to skip
  std::optional<std::string> device_name;  // requested device, none for the default
  std::stop_token cancellation;
  std::shared_ptr<const SourceOpener> opener;
  Sender<SourceStartupResult> reply;
  CaptureChannel lane = CaptureChannel::Mic;
};

// One flag per lane, set while an opener call of that lane is in progress
// anywhere in the process.
extern std::array<std::atomic<bool>, 2> SOURCE_STARTUP_PENDING;

// The lane's own initialisation failure: MicInitFailed or SpeakerInitFailed.
CaptureError lane_init_failed(CaptureChannel lane, std::string reason);

// Refuses when the capture is already cancelled or the lane's opener is
// still busy; otherwise calls the opener and sends its result. A result that
// finds no receiver is released here (an opened source is closed). A failure
// escaping the opener closes the reply without a value.
void await_source_startup(SourceStartup startup);

// Starts the thread that runs one start-up: named "audio-capture-startup",
// 2 MiB stack. The worker that asked for it owns it: it joins it before its
// next start-up and when it ends, or, when it ends while the opener still
// runs, hands it to the process's keeper of late threads. Tests put a
// failing one in its place.
using StartupSpawner = std::function<Result<Thread>(std::function<void()> body)>;
StartupSpawner default_startup_spawner();

}  // namespace velmor::audio
