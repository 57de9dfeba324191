#include "audio-actual/capture/source_startup.hpp"

#include "util/thread.hpp"

namespace velmor::audio {

std::array<std::atomic<bool>, 2> SOURCE_STARTUP_PENDING = {false, false};

CaptureError lane_init_failed(CaptureChannel lane, std::string reason) {
  return lane == CaptureChannel::Mic ? CaptureError::mic_init_failed(std::move(reason))
                                     : CaptureError::speaker_init_failed(std::move(reason));
}

namespace {

// Clears the lane's flag however the opener call ends.
struct PendingFlag {
  std::atomic<bool>& flag;
  ~PendingFlag() { flag.store(false, std::memory_order_release); }
};

}  // namespace

void await_source_startup(SourceStartup startup) {
  std::optional<SourceStartupResult> result;
  if (startup.cancellation.stop_requested()) {
    result.emplace(fail(lane_init_failed(startup.lane, "capture cancelled")));
  } else {
    auto& flag = SOURCE_STARTUP_PENDING[static_cast<size_t>(startup.lane)];
    bool expected = false;
    if (!flag.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      result.emplace(
          fail(lane_init_failed(startup.lane, "previous audio startup is still pending")));
    } else {
      PendingFlag clear{flag};
      result.emplace(startup.opener->open(startup.device_name, startup.device_names));
    }
  }
  // With nobody waiting any more the send fails and the answer (an opened
  // source included) is released inside it, on this thread.
  startup.reply.send(std::move(*result));
}

StartupSpawner default_startup_spawner() {
  return [](std::function<void()> body) {
    return Thread::spawn({"audio-capture-startup", 2 * 1024 * 1024},
                         [body = std::move(body)](std::stop_token) { body(); });
  };
}

}  // namespace velmor::audio
