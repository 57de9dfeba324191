/*
 * Turns the figures of a recording into the JSON answers for starting and stopping it. Text passes
 * through lossy_utf8 because nlohmann's dump throws on invalid UTF-8 by default, and a path can
 * hold such bytes.
 */
#include "velmor-audio/summary.hpp"

#include "util/utf8.hpp"

namespace velmor::audio_plugin {

double seconds_of(uint64_t samples) {
  return static_cast<double>(samples) / static_cast<double>(kCaptureRateHz);
}

double gated_share(const CaptureSummary& summary) {
  // With no gate blocks counted the share is 0 rather than 0/0, which would be NaN and dump as
  // null.
  if (summary.gate_blocks == 0) return 0.0;
  return static_cast<double>(summary.gate_muted) / static_cast<double>(summary.gate_blocks);
}

nlohmann::ordered_json stop_answer(const std::optional<CaptureSummary>& summary) {
  // Becomes JSON null, not an empty object.
  if (!summary) return nullptr;
  nlohmann::ordered_json answer;
  answer["seconds"] = summary->seconds;
  answer["gated_share"] = gated_share(*summary);
  answer["backup_dir"] = summary->backup_dir
                             ? nlohmann::ordered_json(lossy_utf8(summary->backup_dir->string()))
                             : nlohmann::ordered_json(nullptr);
  answer["error"] = summary->last_error ? nlohmann::ordered_json(lossy_utf8(*summary->last_error))
                                        : nlohmann::ordered_json(nullptr);
  return answer;
}

nlohmann::ordered_json start_answer(const AudioStartAnswer& answer) {
  nlohmann::ordered_json out;
  out["sample_rate"] = answer.sample_rate;
  out["channels"] = answer.channels;
  out["mic_name"] = lossy_utf8(answer.mic_name);
  return out;
}

}  // namespace velmor::audio_plugin
