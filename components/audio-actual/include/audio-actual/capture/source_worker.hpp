// A lane's source worker: owns the lane's capture source, opens it on a
// start-up thread under a deadline, forwards its chunks to the processing
// loop, notices that it ended, stalled or failed, reports every start and
// failure, and reopens it after 1 s, 2 s and 4 s; after that only on request.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "audio-actual/capture/capture_types.hpp"
#include "audio-actual/capture/source_startup.hpp"
#include "audio-actual/source.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace velmor::audio {

// The wait for a start-up thread's answer is kSourceStartTimeout (5 s), the
// same constant the microphone stream's start uses (mic_stream.hpp).
inline constexpr std::chrono::seconds kStallTimeout{5};
inline constexpr std::array<std::chrono::seconds, 3> kSourceReopenBackoff = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
inline constexpr std::chrono::seconds kSourceHealthyAfter{30};
// How long a worker that ends waits for a start-up still in its opener (an
// open takes milliseconds) before it leaves the thread to the process's
// keeper of late threads.
inline constexpr std::chrono::seconds kStartupEndWait{1};

struct SourceWorkerArgs {
  CaptureChannel lane = CaptureChannel::Mic;
  std::optional<std::string> requested_device;
  std::shared_ptr<const SourceOpener> opener;
  LaneRequestReceiver requests;
  Sender<SourceMessage> messages;
  std::stop_token cancel;
  Clock* clock = &system_clock();
  StartupSpawner spawn_startup = default_startup_spawner();
};

// Runs until the token fires, the request channel is closed (noticed where
// the worker waits for requests), or the processing loop is gone.
void run_source_worker(SourceWorkerArgs args);

}  // namespace velmor::audio
