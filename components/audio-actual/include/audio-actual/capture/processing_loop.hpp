// The capture stream's processing loop: keeps one queue per lane, pairs the
// lanes' chunks into blocks, fills the time during which both lanes are down
// with silence, runs the lag probe and the echo canceller on each block and
// sends every result to recording control.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "audio-actual/capture/capture_types.hpp"
#include "audio-actual/capture/echo_path.hpp"
#include "audio-actual/capture/silence.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace velmor::audio {

struct ProcessingLoopArgs {
  Sender<CaptureEvent> events;
  std::stop_token cancel;
  uint32_t sample_rate = 16'000;
  size_t chunk_size = 1'920;
  std::shared_ptr<std::atomic<bool>> echo_cancellation;
  Receiver<SourceMessage> messages;
  Clock* clock = &system_clock();
  CancellerFactory new_canceller = embedded_canceller_factory();
};

// The loop's state and its steps; run() waits for messages, ticks and the
// token and drives the steps. Each step answers false when the loop must end.
class ProcessingLoop {
 public:
  explicit ProcessingLoop(ProcessingLoopArgs args);

  // Loop start: reads the switch (building canceller and probe when on); the
  // first tick of the 120 ms interval is due at once.
  void begin();
  // One message from a worker, then the pairing rules.
  bool handle(SourceMessage message);
  // Whether the interval's tick is enabled (a silence clock exists) and due.
  bool tick_due() const;
  // One tick: tops the silence up to the present.
  bool tick();

  void run();

  const EchoPath& echo_path() const { return echo_; }
  bool silence_clock_running() const { return silence_.has_value(); }

 private:
  bool switch_on() const;
  bool send(CaptureEvent event);
  std::optional<std::pair<std::vector<float>, std::vector<float>>> next_pair();
  bool form_blocks();

  ProcessingLoopArgs a_;
  Clock& clock_;
  EchoPath echo_;
  Duration period_;
  Instant next_tick_{};
  std::array<std::deque<std::vector<float>>, 2> queues_;
  std::array<bool, 2> live_ = {false, false};
  // Whether a lane was last released alone while the other, though live,
  // had nothing queued.
  std::array<bool, 2> solo_released_ = {false, false};
  std::optional<Instant> last_block_;
  std::optional<SilenceClock> silence_;
};

// Runs until the token fires, both workers are gone, recording control stops
// taking events, or a silence fill is stopped. Dropping its event sender on
// the way out is what closes the event channel.
void run_processing_loop(ProcessingLoopArgs args);

}  // namespace velmor::audio
