// The audio server's recording streams. One connection serves the scanner for
// its life; when the server has gone away the next scan connects again, and a
// scan that finds no server fails.
#include <charconv>
#include <unordered_set>

#include "audio-device/pulse.hpp"
#include "detect/mic_detector.hpp"

namespace velmor::detect {

namespace {

namespace pulse = audio::pulse;

constexpr std::string_view kClientName = "Velmor meeting detection";
// A server that does not answer a connection within this long counts as gone
// for this scan; the next one tries again.
constexpr std::chrono::milliseconds kConnectTimeout{1000};

std::optional<uint32_t> parse_pid(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  uint32_t pid = 0;
  const char* end = text->data() + text->size();
  auto [p, ec] = std::from_chars(text->data(), end, pid);
  if (ec != std::errc() || p != end) return std::nullopt;
  return pid;
}

class PulseCaptureSessions final : public CaptureSessionSource {
 public:
  Result<std::vector<CaptureSession>, MicScanError> active_capture_sessions() override {
    if (session_ && !session_->connected()) session_.reset();
    if (!session_) {
      auto connected = pulse::Session::connect(kClientName, kConnectTimeout);
      if (!connected) return fail(MicScanError{connected.error().text});
      session_ = std::move(*connected);
    }
    auto sources = session_->sources();
    if (!sources) return lost(sources.error());
    auto outputs = session_->source_outputs();
    if (!outputs) return lost(outputs.error());

    std::unordered_set<uint32_t> monitors;
    for (const auto& source : *sources) {
      if (source.monitor_of_sink != PA_INVALID_INDEX) monitors.insert(source.index);
    }
    std::vector<CaptureSession> sessions;
    for (const auto& output : *outputs) {
      if (output.corked || monitors.contains(output.source)) continue;
      auto pid = parse_pid(pulse::property(output.properties, PA_PROP_APPLICATION_PROCESS_ID));
      if (!pid) continue;
      sessions.push_back(
          {*pid, pulse::property(output.properties, PA_PROP_APPLICATION_PROCESS_BINARY)});
    }
    return sessions;
  }

 private:
  Unexpected<MicScanError> lost(const Error& error) {
    if (!session_->connected()) session_.reset();
    return fail(MicScanError{error.text});
  }

  std::unique_ptr<pulse::Session> session_;
};

}  // namespace

std::unique_ptr<CaptureSessionSource> pulse_capture_sessions() {
  return std::make_unique<PulseCaptureSessions>();
}

}  // namespace velmor::detect
