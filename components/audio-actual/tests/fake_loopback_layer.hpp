// A scripted loopback layer that runs in virtual time: every wait for
// packets that finds none moves the virtual clock on by the wait's length,
// until the test's horizon, so a capture thread lives through seconds of
// endpoint checks in a moment. Which endpoint is the default can change at
// given virtual times.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "audio-actual/loopback_layer.hpp"
#include "fake_device_layer.hpp"
#include "util/panic.hpp"

namespace velmor::audio::testing {

// An endpoint with open_failure set is still listed and can still be the default; only opening a
// client on it fails.
struct FakeEndpoint {
  std::optional<std::string> friendly_name;
  uint16_t channels = 2;
  std::vector<AudioSession> sessions;
  std::optional<std::string> open_failure;
};

// The frame count is given separately from the samples and is not checked against them, so a
// script must keep samples at frames times channels.
struct ScriptedPacket {
  ScriptedPacket(std::vector<float> samples, size_t frames, bool silent,
                 std::optional<CaptureMark> arrived = std::nullopt,
                 std::optional<CaptureMark> reported = std::nullopt)
      : samples(std::move(samples)),
        frames(frames),
        silent(silent),
        arrived(arrived),
        reported(reported) {}
  ScriptedPacket() = default;

  std::vector<float> samples;  // interleaved
  size_t frames = 0;
  bool silent = false;
  std::optional<CaptureMark> arrived;
  std::optional<CaptureMark> reported;
};

class FakeLoopbackLayer;

// Clients hold no script of their own: they read packets and flags from the layer under its lock,
// so the layer must outlive them.
class FakeLoopbackClient final : public LoopbackClient {
 public:
  FakeLoopbackClient(FakeLoopbackLayer& layer, std::string id, std::optional<std::string> name,
                     uint16_t channels)
      : layer_(layer), id_(std::move(id)), name_(std::move(name)), channels_(channels) {}
  const std::string& endpoint_id() const override { return id_; }
  const std::optional<std::string>& friendly_name() const override { return name_; }
  uint16_t channels() const override { return channels_; }
  uint32_t sample_rate() const override { return 44100; }
  PacketWait wait_for_packets(Duration timeout) override;
  Result<std::optional<Packet>, PacketError> next_packet() override;
  void release_packet() override;
  void stop() override;

 private:
  FakeLoopbackLayer& layer_;
  std::string id_;
  std::optional<std::string> name_;
  uint16_t channels_;
  // Owns the samples of the packet handed out last. The pointer given by next_packet() stays valid
  // until the next packet is moved in here.
  ScriptedPacket current_;
};

// Shared by the test and the capture thread. The mutex guards the script and the counters, and the
// methods of sessions and clients that touch them take it themselves.
class FakeLoopbackLayer final : public LoopbackLayer {
 public:
  explicit FakeLoopbackLayer(VirtualClock& clock) : clock_(clock), start_(clock.now()) {}

  // Script (set before the capture starts, or under lock()).
  std::map<std::string, FakeEndpoint> endpoints;
  // The default endpoint from a virtual time on (seconds after construction).
  std::vector<std::pair<double, std::string>> default_schedule;
  std::optional<std::string> connect_failure;
  // When set, connect() blocks here before it answers, which lets a test hold a start in progress.
  std::shared_ptr<Gate> connect_gate;
  Duration horizon = std::chrono::seconds(10);
  std::deque<ScriptedPacket> packets;  // delivered on the current client
  bool panic_on_read = false;
  // Takes effect only once the packet queue is empty, so queued packets are still delivered first.
  bool stream_lost = false;  // the current client's stream has died

  // What happened.
  std::vector<std::pair<std::string, double>> opened;  // endpoint, virtual seconds
  int releases = 0;
  int stops = 0;

  std::unique_lock<std::mutex> lock() { return std::unique_lock(m_); }
  double seconds() const { return std::chrono::duration<double>(clock_.now() - start_).count(); }
  bool reached_horizon() const { return clock_.now() - start_ >= horizon; }

  Result<std::unique_ptr<LoopbackSession>> connect() override;
  uint32_t own_process_id() const override { return 1000; }

 private:
  friend class FakeLoopbackClient;
  friend class FakeLoopbackSession;
  // The last entry whose time has come wins, so the schedule must be in ascending order. With A at
  // 0, B at 3 and A at 4.5, second 4 gives B and second 5 gives A. Before the first entry, or with
  // no entries, there is no default. Callers already hold the lock.
  std::optional<std::string> default_now() const {
    std::optional<std::string> id;
    for (const auto& [at, name] : default_schedule) {
      if (seconds() >= at) id = name;
    }
    return id;
  }

  VirtualClock& clock_;
  Instant start_;
  std::mutex m_;
};

class FakeLoopbackSession final : public LoopbackSession {
 public:
  explicit FakeLoopbackSession(FakeLoopbackLayer& layer) : layer_(layer) {}
  Result<RenderEndpoint> default_render_endpoint() override {
    auto lock = layer_.lock();
    auto id = layer_.default_now();
    if (!id) return fail("no default");
    return RenderEndpoint{*id, layer_.endpoints[*id].friendly_name};
  }
  Result<std::vector<RenderEndpoint>> render_endpoints() override {
    auto lock = layer_.lock();
    std::vector<RenderEndpoint> out;
    for (const auto& [id, e] : layer_.endpoints) out.push_back({id, e.friendly_name});
    return out;
  }
  Result<std::vector<AudioSession>> sessions(const RenderEndpoint& endpoint) override {
    auto lock = layer_.lock();
    return layer_.endpoints[endpoint.id].sessions;
  }
  Result<std::unique_ptr<LoopbackClient>> open_loopback_client(
      const RenderEndpoint& endpoint) override {
    auto lock = layer_.lock();
    // Noted before the failure check, so refused attempts appear in the list with their times.
    layer_.opened.emplace_back(endpoint.id, layer_.seconds());
    const FakeEndpoint& e = layer_.endpoints[endpoint.id];
    if (e.open_failure) return fail(*e.open_failure);
    return std::unique_ptr<LoopbackClient>(
        std::make_unique<FakeLoopbackClient>(layer_, endpoint.id, e.friendly_name, e.channels));
  }

 private:
  FakeLoopbackLayer& layer_;
};

inline Result<std::unique_ptr<LoopbackSession>> FakeLoopbackLayer::connect() {
  // Waits without holding the layer's lock, so the test can still use the layer while the gate is
  // shut.
  if (connect_gate) connect_gate->wait();
  if (connect_failure) return fail(*connect_failure);
  return std::unique_ptr<LoopbackSession>(std::make_unique<FakeLoopbackSession>(*this));
}

// The order of the checks matters: queued packets come before a lost stream, and virtual time
// moves only when there is neither. One call can carry the clock past the horizon by part of its
// timeout.
inline PacketWait FakeLoopbackClient::wait_for_packets(Duration timeout) {
  {
    auto lock = layer_.lock();
    if (!layer_.packets.empty()) return PacketWait::Signalled;
    if (layer_.stream_lost) return PacketWait::Failed;
    if (!layer_.reached_horizon()) {
      layer_.clock_.advance(timeout);
      return PacketWait::TimedOut;
    }
  }
  // Past the horizon this client no longer advances the clock. A short real sleep, taken after the
  // lock is released, keeps the capture loop from spinning and lets the test in to stop it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return PacketWait::TimedOut;
}

inline Result<std::optional<Packet>, PacketError> FakeLoopbackClient::next_packet() {
  auto lock = layer_.lock();
  if (layer_.panic_on_read) panic("loopback layer failed");
  if (layer_.packets.empty()) return std::optional<Packet>();
  // Moved into the client before the pop, because the returned packet only points at the samples.
  current_ = std::move(layer_.packets.front());
  layer_.packets.pop_front();
  return std::optional<Packet>(Packet{current_.samples.data(), current_.frames, current_.silent,
                                      current_.arrived, current_.reported});
}

inline void FakeLoopbackClient::release_packet() {
  auto lock = layer_.lock();
  ++layer_.releases;
}

inline void FakeLoopbackClient::stop() {
  auto lock = layer_.lock();
  ++layer_.stops;
}

}  // namespace velmor::audio::testing
