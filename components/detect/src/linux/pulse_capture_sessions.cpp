// The audio server's recording streams, asked on the program's shared
// connection; when the server has gone away the next scan connects again, and
// a scan that finds no server fails.
#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "audio-device/pulse.hpp"
#include "detect/mic_detector.hpp"

namespace velmor::detect {

namespace {

namespace pulse = audio::pulse;

// A server that does not answer a connection within this long counts as gone
// for this scan; the next one tries again.
constexpr std::chrono::milliseconds kConnectTimeout{1000};

// The process id of the client's end of the connection, which PipeWire's
// PulseAudio service takes from the socket; PulseAudio itself keeps what the
// client wrote there, as it keeps application.process.id, which is the
// client's id in its own pid namespace.
constexpr const char* kPeerPid = "pipewire.sec.pid";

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
    auto connected = pulse::shared_connection().session(kConnectTimeout);
    if (!connected) return fail(MicScanError{connected.error().text});
    std::shared_ptr<pulse::Session> session = std::move(*connected);
    if (learnt_on_.lock() != session) {
      // What was learnt holds for one connection only.
      is_monitor_.clear();
      auto server = session->server_info();
      if (!server) return fail(MicScanError{server.error().text});
      peer_pid_vouched_ = server_vouches_for_peer_pid(server->server_name);
      learnt_on_ = session;
    }
    auto outputs = session->source_outputs();
    if (!outputs) return fail(MicScanError{outputs.error().text});
    const bool new_source = std::any_of(outputs->begin(), outputs->end(), [&](const auto& o) {
      return !o.corked && !is_monitor_.contains(o.source);
    });
    if (new_source) {
      if (auto listed = learn_sources(*session); !listed)
        return fail(MicScanError{listed.error().text});
    }

    std::vector<CaptureSession> sessions;
    for (const auto& output : *outputs) {
      if (output.corked || is_monitor_[output.source]) continue;
      auto pid = parse_pid(pulse::property(output.properties, PA_PROP_APPLICATION_PROCESS_ID));
      auto peer_pid = parse_pid(pulse::property(output.properties, kPeerPid));
      if (!pid) pid = peer_pid;
      if (!pid) continue;
      sessions.push_back({*pid,
                          pulse::property(output.properties, PA_PROP_APPLICATION_PROCESS_BINARY),
                          pulse::property(output.properties, PA_PROP_APPLICATION_ID), peer_pid,
                          peer_pid_vouched_});
    }
    return sessions;
  }

 private:
  // Which sources are the monitors of outputs. The server never gives an
  // index to a second source, so what is learnt stays true for the
  // connection's life; the list is asked for only when a stream records from
  // a source not seen before.
  Status learn_sources(pulse::Session& session) {
    auto sources = session.sources();
    if (!sources) return fail(sources.error());
    for (const auto& source : *sources) {
      is_monitor_[source.index] = source.monitor_of_sink != PA_INVALID_INDEX;
    }
    return {};
  }

  // The connection is_monitor_ and peer_pid_vouched_ were learnt on.
  std::weak_ptr<pulse::Session> learnt_on_;
  bool peer_pid_vouched_ = false;
  std::unordered_map<uint32_t, bool> is_monitor_;
};

}  // namespace

std::unique_ptr<CaptureSessionSource> system_capture_sessions() {
  return std::make_unique<PulseCaptureSessions>();
}

}  // namespace velmor::detect
