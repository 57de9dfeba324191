// What the capture loop does with each 120 ms block and each control
// message: choose the cleaned microphone, gate it, stream it to the page,
// back it up, note when the room sounds and when the microphone has gone
// digitally silent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/clock.hpp"
#include "velmor-audio/backup_writers.hpp"
#include "velmor-audio/capture_control.hpp"
#include "velmor-audio/constants.hpp"
#include "velmor-audio/echo_engine.hpp"
#include "velmor-audio/echo_gate.hpp"
#include "velmor-audio/summary.hpp"

namespace velmor::audio_plugin {

// 3 s of samples at or below the silence level after the microphone had
// signal: its driver has most likely stopped delivering real audio.
inline constexpr uint64_t kMicStuckSamples = 3 * uint64_t{kCaptureRateHz};
inline constexpr float kMicSilencePeak = 1e-5f;
inline constexpr float kRoomSoundDbfs = -50.0f;

// The largest magnitude in the samples, NaN ignored; 0 when empty.
float peak_magnitude(std::span<const float> samples);

// Watches the raw microphone for digital silence. It arms with the first
// block above the silence level, so a microphone silent from the start is
// never reported, and after a report stays quiet until signal returns.
class MicSilenceWatch {
 public:
  // Answers true for the block that makes the microphone count as stuck.
  bool feed(std::span<const float> raw);
  bool stuck() const { return stuck_; }

 private:
  bool had_signal_ = false;
  bool stuck_ = false;
  uint64_t silent_samples_ = 0;
};

// The capture loop's ways out: lane requests, the built-in canceller switch
// and the page's frame channel. Each may be called from the loop's thread.
struct BlockHooks {
  std::function<void(std::optional<std::string> device, bool force)> reopen_lane;
  std::function<void(bool on)> echo_switch;
  std::function<void(std::vector<uint8_t> frame)> send_frame;
};

class BlockPath {
 public:
  struct Inputs {
    GateConfig gate;
    bool echo_on = true;
    std::optional<std::string> device;  // the microphone the capture opened
    std::optional<BackupWriters> writers;
    std::unique_ptr<EchoProcessor> engine;
    BlockHooks hooks;
    Clock* clock = nullptr;
  };

  explicit BlockPath(Inputs inputs);

  // A new default output or a wider room lane: reopens the system audio with
  // the echo canceller that now fits.
  void apply_control(CaptureControl message);
  // A block of real audio. The silence watch pauses while the microphone
  // lane is listed as failed.
  void on_block(std::span<const float> raw, std::span<const float> room,
                std::optional<std::span<const float>> cancelled, bool mic_failed);
  // A block the capture stream filled with zeros while no lane delivered.
  void on_silence_block(std::span<const float> raw, std::span<const float> room);
  // A lane delivers again: the external engine starts over.
  void on_lane_reopened();

  bool mic_stuck() const { return silence_.stuck(); }
  // Unix milliseconds of the last block whose room lane carried sound; 0
  // before the first one.
  uint64_t last_room_sound_ms() const { return last_room_sound_ms_; }
  bool has_backups() const { return writers_.has_value(); }
  uint64_t total_samples() const { return total_samples_; }
  const EchoGate& gate() const { return gate_; }

  // Finalizes the backups (failures ignored) and builds the summary.
  CaptureSummary finish(std::optional<std::filesystem::path> backup_dir,
                        std::optional<std::string> last_error);

 private:
  bool headphone() const { return headphone_ == true; }
  void reopen_system_audio();
  void process(std::span<const float> raw, std::span<const float> room,
               std::optional<std::span<const float>> cancelled);

  GateConfig gate_config_;
  bool echo_on_;
  std::optional<std::string> device_;
  std::optional<BackupWriters> writers_;
  std::unique_ptr<EchoProcessor> engine_;
  BlockHooks hooks_;
  Clock* clock_;

  std::optional<bool> headphone_;
  MicSilenceWatch silence_;
  EchoGate gate_;
  uint64_t total_samples_ = 0;
  uint64_t last_room_sound_ms_ = 0;
  std::vector<float> interleave_;
};

}  // namespace velmor::audio_plugin
