// The capture stream's processing loop: keeps one queue per lane, pairs the
// lanes' samples into blocks by the time they were captured, fills the time
// during which both lanes are down with silence, runs the lag probe and the
// echo canceller on each block and sends every result to recording control.
//
// Both lanes share one time line of sample positions; a block is the next
// chunk of positions. A lane's run (from a start to its end) is placed on
// that line once, by its first chunk: where the other live lane's samples of
// the same capture time lie, or, without capture times, beside the other
// lane's newest chunk. After that its samples follow one another; positions a
// lane did not deliver are silence of their true length. While the other
// lane is starting, a live lane waits for it up to kJoinerSoloMinChunks
// chunks, so neither lane loses its first samples to the other's start.
//
// A new run is placed against capture times of the other lane that were
// estimated after its own: a stream that joins a device can change how far
// ahead of time the device hands out its samples, for every stream of that
// device at once, and the other lane's estimate, which remembers its last
// moments, follows only some way behind. So a new run's first chunks wait
// (up to kRunHoldChunks) for the other lane's next chunk and are placed by
// the newest of their own times. Should the younger run's times still come
// to agree on another place (a source without reports on a very busy
// machine), during its first kRunSettle it moves there once they have done
// so for kRunSettleChunks chunks in a row.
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
#include "audio-actual/source.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace velmor::audio {

// How long a new run follows its capture times, by how much they must
// disagree with its place and for how many chunks in a row.
inline constexpr Duration kRunSettle = std::chrono::seconds(4);
inline constexpr Duration kRunSettleTolerance = std::chrono::milliseconds(1);
inline constexpr int kRunSettleChunks = 2;
// How many chunks a new run waits at most for the other lane's next chunk.
inline constexpr size_t kRunHoldChunks = 4;

struct ProcessingLoopArgs {
  Sender<CaptureEvent> events;
  std::stop_token cancel;
  uint32_t sample_rate = kCaptureRateHz;
  size_t chunk_size = kCaptureChunkSamples;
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
  bool fill_silence();
  void receive_chunk(size_t lane, std::vector<float> samples, std::optional<Instant> captured_at);
  void place_held(size_t lane);
  void take_chunk(size_t lane, std::vector<float> samples, std::optional<Instant> captured_at);
  int64_t placement(size_t lane, std::optional<Instant> captured_at);
  bool ready_to_send() const;
  bool form_blocks();

  struct Lane {
    bool live = false;
    // Expected to deliver soon: not started yet, or restarting on request.
    bool expected = true;
    std::optional<int64_t> next;  // the position of the run's next sample, once placed
    std::deque<float> samples;    // the positions from position_ on
    size_t newest = 0;            // the length of the newest chunk
    // The capture time and position of the run's newest timed chunk, and
    // how many timed chunks the lane has taken.
    std::optional<std::pair<Instant, int64_t>> stamp;
    uint64_t stamps = 0;
    uint64_t run_samples = 0;  // delivered since the run was placed
    int misplaced = 0;         // chunks in a row whose times agree on another place
    int64_t misplaced_by = 0;  // ... how far from the run's place the last one put it
    // A new run's first chunks, waiting for the other lane's times: their
    // samples, the capture time of the first one as the newest chunk tells
    // it, and the other lane's stamp count when the wait began.
    std::vector<float> held;
    Instant held_at{};
    uint64_t held_after = 0;
  };

  ProcessingLoopArgs a_;
  Clock& clock_;
  EchoPath echo_;
  Duration period_;
  Instant next_tick_{};
  std::array<Lane, 2> lanes_;
  int64_t position_ = 0;  // of the next block's first sample
  std::optional<Instant> last_block_;
  std::optional<SilenceClock> silence_;
};

// Runs until the token fires, both workers are gone, recording control stops
// taking events, or a silence fill is stopped. Dropping its event sender on
// the way out is what closes the event channel.
void run_processing_loop(ProcessingLoopArgs args);

}  // namespace velmor::audio
