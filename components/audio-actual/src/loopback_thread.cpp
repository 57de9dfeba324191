#include <algorithm>
#include <vector>

#include "audio-actual/speaker.hpp"
#include "util/log.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kTarget = "audio_actual::speaker::windows";

// When the current client's frames were captured, as far as its packets
// tell: its first frame's capture time, and the frames it has delivered.
struct ClientClock {
  CaptureOrigin origin;
  std::optional<OriginEstimate> estimate;
  uint64_t frames = 0;
};

// The packets of one wake-up, gathered before they are converted. Reused from
// wake-up to wake-up, so it grows to the largest wake-up and then stays.
void drain_packets(LoopbackClient& client, std::vector<float>& queue, ClientClock& clock) {
  const size_t channels = client.channels();
  for (;;) {
    auto packet = client.next_packet();
    if (!packet) {
      const char* what = packet.error().stage == PacketError::Stage::QuerySize
                             ? "Failed to query WASAPI packet size: "
                             : "Failed to read audio data: ";
      log::error(kTarget, what + packet.error().text);
      return;
    }
    if (!packet->has_value()) return;
    const Packet& p = **packet;
    if (p.frames == 0) continue;
    if (auto estimate =
            clock.origin.observe(p.arrived, p.reported, clock.frames, client.sample_rate())) {
      clock.estimate = estimate;
    }
    clock.frames += p.frames;
    size_t samples = p.frames * channels;
    if (p.silent) {
      // A packet flagged silent carries no valid data: it stands for zeros.
      queue.insert(queue.end(), samples, 0.0f);
    } else {
      queue.insert(queue.end(), p.data, p.data + samples);
    }
    client.release_packet();
  }
}

size_t push_first_channel(const std::vector<float>& queue, uint16_t channels, SampleRing& ring,
                          RingCells& cells, std::vector<float>& convert_buffer) {
  if (channels == 0) return 0;
  size_t frames = queue.size() / channels;
  if (frames == 0) return 0;
  return push_frames(ring, cells, convert_buffer, frames,
                     [&](size_t frame) { return queue[frame * channels]; });
}

// The ring's frame `base` is the client's first frame: the ring's first
// frame was captured `base` frames before the client's.
void publish_origin(const ClientClock& clock, uint32_t rate, uint64_t base, RingCells& cells) {
  if (!clock.estimate || rate == 0) return;
  OriginEstimate origin = *clock.estimate;
  origin.first_frame -=
      std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(base) * 1e9 / rate));
  cells.publish_origin(origin);
}

void log_client(std::string_view message, const LoopbackClient& client) {
  log::info(kTarget, std::string(message),
            {log::f("brenlow.audio.sample_rate_hz", client.sample_rate()),
             log::f("device", client.friendly_name())});
}

}  // namespace

std::optional<std::string> EndpointTracker::observe(const std::optional<std::string>& chosen) {
  if (!chosen || *chosen == current_) {
    candidate_.reset();
    return std::nullopt;
  }
  if (candidate_ != chosen) {
    candidate_ = chosen;
    return std::nullopt;
  }
  candidate_.reset();
  return chosen;
}

bool endpoint_has_foreign_session(LoopbackSession& session, const RenderEndpoint& endpoint,
                                  uint32_t own_process_id) {
  auto sessions = session.sessions(endpoint);
  if (!sessions) return false;
  return std::any_of(sessions->begin(), sessions->end(), [&](const AudioSession& s) {
    return s.active && s.process_id && *s.process_id != 0 && *s.process_id != own_process_id;
  });
}

Result<RenderEndpoint> get_default_render_device(LoopbackSession& session,
                                                 uint32_t own_process_id) {
  auto chosen = session.default_render_endpoint();
  if (!chosen) return fail("Failed to get default render device");
  if (endpoint_has_foreign_session(session, *chosen, own_process_id)) return chosen;
  if (auto all = session.render_endpoints()) {
    for (const auto& endpoint : *all) {
      if (endpoint_has_foreign_session(session, endpoint, own_process_id)) return endpoint;
    }
  }
  return chosen;
}

void run_loopback_capture(LoopbackLayer& layer, std::shared_ptr<SampleRing> ring,
                          std::shared_ptr<RingCells> cells, std::shared_ptr<LoopbackCells> loopback,
                          Sender<LoopbackStartReport> report, Clock& clock) {
  const uint32_t own = layer.own_process_id();
  auto failed = [&](const std::string& text) {
    report.send({false, text});
    report.close();
    log::error(kTarget, "Audio capture loop failed: " + text);
    cells->end_production();
  };

  auto session = layer.connect();
  if (!session) return failed(session.error().text);
  auto endpoint = get_default_render_device(**session, own);
  if (!endpoint) return failed(endpoint.error().text);
  auto opened = (*session)->open_loopback_client(*endpoint);
  if (!opened) return failed(opened.error().text);
  std::unique_ptr<LoopbackClient> client = std::move(*opened);

  loopback->capture_rate.store(client->sample_rate());
  log_client("wasapi_loopback_initialized", *client);
  report.send({true, {}});  // a start nobody waits for any more ends at the first pass
  report.close();

  EndpointTracker tracker(client->endpoint_id());
  Instant next_check = clock.now() + kLoopbackEndpointRecheck;
  std::vector<float> queue;
  std::vector<float> convert_buffer(kLoopbackPieceFrames, 0.0f);
  uint64_t pushed = 0;       // frames pushed into the ring
  uint64_t client_base = 0;  // the ring's frame at which the current client began
  ClientClock client_clock;

  while (loopback->run.load()) {
    if (clock.now() >= next_check) {
      next_check = clock.now() + kLoopbackEndpointRecheck;
      auto chosen = get_default_render_device(**session, own);
      auto target = tracker.observe(chosen ? std::optional<std::string>(chosen->id) : std::nullopt);
      if (target) {
        auto next = (*session)->open_loopback_client(*chosen);
        if (!next) {
          log::warn(kTarget, "wasapi_loopback_endpoint_switch_failed_keeping_current",
                    {log::f("error", next.error().text)});
        } else {
          client->stop();
          client = std::move(*next);
          client_base = pushed;
          client_clock = ClientClock{};
          tracker.switched_to(client->endpoint_id());
          log_client("wasapi_loopback_endpoint_switched", *client);
        }
      }
    }
    const PacketWait wait = client->wait_for_packets(kLoopbackPacketWait);
    if (wait == PacketWait::Failed) {
      // The stream is gone with its device: waiting on would only stall the
      // lane until its worker gives up on it.
      log::error(kTarget, "Audio capture loop failed: the loopback stream was lost");
      break;
    }
    if (wait != PacketWait::Signalled) continue;
    queue.clear();
    drain_packets(*client, queue, client_clock);
    // The estimate goes first, so that the push that wakes the reader finds
    // it.
    publish_origin(client_clock, client->sample_rate(), client_base, *cells);
    pushed += push_first_channel(queue, client->channels(), *ring, *cells, convert_buffer);
  }

  cells->end_production();
  client->stop();
}

}  // namespace velmor::audio
