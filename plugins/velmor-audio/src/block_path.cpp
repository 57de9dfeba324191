/*
 * Carries each captured block from the microphone and the room to the page and the backups. A
 * block goes through echo removal and then the gate, and is cut to the length that output and room
 * share before it is sent and written. Between blocks, control messages and reopened lanes change
 * the state: the kind of output device helps decide whether echo is removed, and an external
 * engine is reset so that it carries nothing over from the earlier stream.
 */
#include "velmor-audio/block_path.hpp"

#include <algorithm>
#include <cmath>

#include "util/log.hpp"
#include "velmor-audio/constants.hpp"
#include "velmor-audio/levels.hpp"
#include "velmor-audio/pcm.hpp"
#include "velmor-audio/recordings.hpp"

namespace velmor::audio_plugin {

// NaN samples are skipped, so an empty or all-NaN block has a peak of 0.
float peak_magnitude(std::span<const float> samples) {
  float peak = 0.0f;
  for (float x : samples) {
    if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
  }
  return peak;
}

// Answers true once per silent stretch, on the block that brings the count to the limit. A
// microphone that has given no signal yet is not reported, and after a report only a block above
// the silence peak arms the watch again.
bool MicSilenceWatch::feed(std::span<const float> raw) {
  if (peak_magnitude(raw) > kMicSilencePeak) {
    had_signal_ = true;
    stuck_ = false;
    silent_samples_ = 0;
    return false;
  }
  if (!had_signal_ || stuck_) return false;
  silent_samples_ += raw.size();
  if (silent_samples_ < kMicStuckSamples) return false;
  stuck_ = true;
  return true;
}

BlockPath::BlockPath(Inputs in)
    : gate_config_(in.gate),
      echo_on_(in.echo_on),
      device_(std::move(in.device)),
      writers_(std::move(in.writers)),
      engine_(std::move(in.engine)),
      hooks_(std::move(in.hooks)),
      clock_(in.clock ? in.clock : &system_clock()),
      gate_(gate_config_) {}

void BlockPath::reopen_system_audio() {
  // With a headphone there is no echo to remove; with an external engine the
  // built-in canceller would only work against it.
  hooks_.echo_switch(echo_on_ && !headphone() && !engine_);
  if (engine_) engine_->reset();
}

void BlockPath::apply_control(CaptureControl message) {
  if (message == CaptureControl::WidenRoom) {
    log::info(kLogTarget, "reopening the system audio");
  } else {
    headphone_ = headphone_of(message);
    log::info(kLogTarget, "new default output; reopening the system audio",
              {log::f("headphone", headphone_), log::f("echo_control", echo_on_ && !headphone())});
  }
  reopen_system_audio();
}

void BlockPath::on_block(std::span<const float> raw, std::span<const float> room,
                         std::optional<std::span<const float>> cancelled, bool mic_failed) {
  if (!mic_failed && silence_.feed(raw)) {
    log::warn(kLogTarget, "mic_stuck_at_digital_silence_reopening", {log::f("device", device_)});
    hooks_.reopen_lane(device_, true);
  }
  process(raw, room, cancelled);
}

void BlockPath::on_silence_block(std::span<const float> raw, std::span<const float> room) {
  process(raw, room, std::nullopt);
}

void BlockPath::on_lane_reopened() {
  if (engine_) engine_->reset();
}

void BlockPath::process(std::span<const float> raw, std::span<const float> room,
                        std::optional<std::span<const float>> cancelled) {
  if (!room.empty() && level_db(room) > kRoomSoundDbfs) {
    last_room_sound_ms_ = unix_millis(clock_->system_now());
  }

  const bool cancelling = echo_on_ && !headphone();
  std::vector<float> output;
  bool from_canceller = true;
  // The external engine runs only while echo is being removed; otherwise the stream's own
  // cancelled lane is used when there is one, and the raw microphone last.
  if (engine_ && cancelling) {
    output = engine_->process(raw, room);
  } else if (cancelled) {
    output.assign(cancelled->begin(), cancelled->end());
  } else {
    output.assign(raw.begin(), raw.end());
    from_canceller = false;
  }

  // The untouched raw microphone is not gated. The gate reads all three lanes, so n is the
  // shortest of them.
  if (cancelling && from_canceller) {
    const size_t n = std::min({output.size(), raw.size(), room.size()});
    if (n > 0) gate_.run(output, raw, room, n);
  }

  // With 480 output samples and 400 of the room, k is 400; the other 80 are dropped, not kept for
  // the next block.
  const size_t k = std::min(output.size(), room.size());
  // A page that is gone or slow must not hold up the capture.
  hooks_.send_frame(
      encode_page_frame(std::span<const float>(output).first(k), room.first(k), interleave_));

  if (writers_) {
    if (auto written = writers_->write_block(raw, output, room, k); !written) {
      log::warn(kLogTarget, "backup write failed; continuing without backup",
                {log::f("error", written.error().text)});
      // Dropping the writers closes their files and keeps later blocks from trying again, while
      // the page still gets its frames.
      writers_.reset();
    }
  }
  total_samples_ += k;
}

CaptureSummary BlockPath::finish(std::optional<std::filesystem::path> backup_dir,
                                 std::optional<std::string> last_error) {
  if (writers_) writers_->finalize();
  CaptureSummary summary;
  summary.backup_dir = std::move(backup_dir);
  summary.last_error = std::move(last_error);
  summary.seconds = seconds_of(total_samples_);
  summary.gate_blocks = gate_.blocks();
  summary.gate_muted = gate_.muted_blocks();
  return summary;
}

}  // namespace velmor::audio_plugin
