/*
 * Runs a microphone stream on a capture thread of its own and returns a MicStream that reads from
 * it through a ring. start_mic_stream claims the single startup slot, spawns the thread and waits
 * for its one startup message; the thread builds and plays the stream, reports, then blocks on the
 * stop channel. Samples pass from the layer's callback through convert_into_ring into the ring,
 * while the shared cells carry the capture origin and the end of production. The thread that
 * builds the stream also drops it.
 */
#include "audio-actual/mic_stream.hpp"

#include <string>
#include <vector>

#include "audio-actual/capture_thread.hpp"
#include "backend_release.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::audio {

// True from the claim in start_mic_stream until the build on the capture thread has ended, which
// can be long after the caller timed out. At most one start builds at a time.
std::atomic<bool> MIC_STARTUP_PENDING{false};

namespace {

constexpr std::string_view kTarget = "audio_actual::mic";

// When the start in progress began (monotonic nanoseconds), so that a start
// that never finishes can be told apart from one that is merely slow.
std::atomic<int64_t> g_startup_began_ns{0};

// The reason is filled in only when started is false.
struct StartupMessage {
  bool started = false;
  std::string reason;
};

// What the layer's input callback owns: everything is allocated here, before
// the stream runs, so the callback itself allocates nothing.
struct CallbackState {
  std::vector<float> convert_buffer = std::vector<float>(kMicConvertFrames, 0.0f);
  std::shared_ptr<SampleRing> ring;
  std::shared_ptr<RingCells> cells;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint64_t pushed = 0;  // frames pushed since the stream started
  CaptureOrigin origin;
};

// T is the type the device's raw buffer is read as. The closure shares ownership of the state, so
// the ring and cells last as long as the callback does.
template <class T>
InputDataCallback on_mic_data(std::shared_ptr<CallbackState> state, float scale) {
  return [state = std::move(state), scale](const InputBuffer& data) {
    // The estimate goes first, so that the push that wakes the reader finds
    // it.
    if (auto origin =
            state->origin.observe(data.arrived, data.reported, state->pushed, state->rate)) {
      state->cells->publish_origin(*origin);
    }
    // observe, above, needs the count as it stood before this buffer. After three pushes of 480
    // frames, the next buffer begins at frame 1440.
    state->pushed +=
        convert_into_ring(static_cast<const T*>(data.data), data.samples, state->channels, scale,
                          *state->ring, *state->cells, state->convert_buffer);
  };
}

// An error ends production but not the thread, which keeps the stream and device until a stop
// request comes or the stop senders are gone.
StreamErrorCallback on_mic_stream_error(std::shared_ptr<RingCells> cells) {
  return [cells = std::move(cells)](const std::string& description) {
    log::error(kTarget, "mic_stream_error", {log::f("error", description)});
    cells->end_production();
  };
}

std::string_view build_error_type(const LayerError& e) {
  for (std::string_view known : {"device_not_available", "stream_config_not_supported",
                                 "invalid_argument", "stream_id_overflow"}) {
    // Returns the literal rather than e.kind, so the view stays valid after the error is gone.
    if (e.kind == known) return known;
  }
  return "backend_specific";
}

Result<std::unique_ptr<InputStream>> build_mic_input_stream(AudioDevice& device,
                                                            const StreamConfig& config,
                                                            std::shared_ptr<SampleRing> ring,
                                                            std::shared_ptr<RingCells> cells) {
  auto state = std::make_shared<CallbackState>();
  state->ring = std::move(ring);
  // Copied, not moved, because the error callback needs the same cells further down.
  state->cells = cells;
  state->channels = config.channels;
  state->rate = config.sample_rate;

  InputDataCallback on_data;
  switch (config.sample_format) {
    case SampleFormat::F32:
      on_data = on_mic_data<float>(state, 1.0f);
      break;
    case SampleFormat::I32:
      // Integer formats scale by two to the minus (bits - 1), which puts full scale at 1. For I16,
      // -32768 times 0x1p-15 is -1.0 and 16384 gives 0.5.
      on_data = on_mic_data<int32_t>(state, 0x1p-31f);
      break;
    case SampleFormat::I16:
      on_data = on_mic_data<int16_t>(state, 0x1p-15f);
      break;
    case SampleFormat::I8:
      on_data = on_mic_data<int8_t>(state, 0x1p-7f);
      break;
    // Other formats are refused before the device is asked to build anything.
    default: {
      std::string name(sample_format_name(config.sample_format));
      log::error(kTarget, "unsupported", {log::f("sample_format", name)});
      return fail("unsupported microphone sample format: " + name);
    }
  }

  auto stream = device.build_input_stream(config, std::move(on_data), on_mic_stream_error(cells));
  if (!stream) {
    log::error(kTarget, "mic_stream_build_failed",
               {log::f("error", stream.error().description),
                log::f("error.type", build_error_type(stream.error()))});
    return fail("failed to build microphone stream: " + stream.error().description);
  }
  auto played = (*stream)->play();
  if (!played) {
    log::error(kTarget, "mic_stream_start_failed", {log::f("error", played.error().description)});
    // The stream exists by now even though it did not play, so it has to be released before the
    // error goes back.
    drop_audio_backend(std::move(*stream));
    return fail("failed to start microphone stream: " + played.error().description);
  }
  return std::move(*stream);
}

void mic_stream_thread_main(std::shared_ptr<AudioDevice> device, StreamConfig config,
                            std::shared_ptr<SampleRing> ring, std::shared_ptr<RingCells> cells,
                            Sender<StartupMessage> startup, Receiver<StopRequest> stop) {
  // The lambda bounds the life of the guard: the pending flag is cleared before the startup
  // message goes out. A caller that hears of a failure can therefore start the next device at
  // once; were the flag cleared later, MicSourceOpener::open could take the start for one still
  // building and give up.
  auto stream = [&] {
    // Cleared however the build ends, a failure escaping the layer included,
    // so that no later start is kept out for the life of the process.
    struct ClearPending {
      ~ClearPending() { MIC_STARTUP_PENDING.store(false); }
    } clear;
    return build_mic_input_stream(*device, config, std::move(ring), cells);
  }();

  if (!stream) {
    // A send that does not succeed means the caller has stopped waiting, so the log is where the
    // reason still shows up.
    if (startup.send({false, stream.error().text}) != SendStatus::Ok) {
      log::warn(kTarget, "mic_stream_abandoned_start_finished",
                {log::f("error", stream.error().text)});
    }
    cells->end_production();
    drop_audio_backend(std::move(device));
    return;
  }
  if (startup.send({true, {}}) != SendStatus::Ok) {
    log::info(kTarget, "mic_stream_abandoned_start_finished");
  }
  startup.close();

  stop.recv();  // a stop request, or every sender gone

  // Production ends first, so the end is already marked while the stream is being released. The
  // stream then goes before the device it was built from.
  cells->end_production();
  drop_audio_backend(std::move(*stream));
  drop_audio_backend(std::move(device));
}

}  // namespace

// Blocks for up to kSourceStartTimeout while the thread reports. Once spawned, the thread always
// ends up with an owner: moved into the MicStream, joined here after a failure, or handed to
// late_threads on a timeout.
Result<MicStream, CaptureError> start_mic_stream(const OpenedMic& mic, Clock& clock) {
  auto now_ns = [&] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch())
        .count();
  };
  bool idle = false;
  // The exchange tests and claims in one step, so of two simultaneous starts one proceeds and the
  // other is refused.
  if (!MIC_STARTUP_PENDING.compare_exchange_strong(idle, true)) {
    // A start that outlived its deadline and has still not finished would
    // otherwise keep every later start out without a trace.
    auto pending = std::chrono::nanoseconds(now_ns() - g_startup_began_ns.load());
    if (pending > kSourceStartTimeout) {
      log::warn(kTarget, "mic_stream_start_still_pending",
                {log::f("pending_ms",
                        std::chrono::duration_cast<std::chrono::milliseconds>(pending).count())});
    }
    return fail(CaptureError::mic_init_failed("previous microphone startup is still pending"));
  }
  // Written only after the claim, so a refused start cannot reset the time of the one in progress.
  g_startup_began_ns.store(now_ns());

  auto [stop_tx, stop_rx] = make_channel<StopRequest>();
  auto [startup_tx, startup_rx] = make_channel<StartupMessage>();
  auto ring = std::make_shared<SampleRing>(kMicRingCapacity);
  auto cells = std::make_shared<RingCells>();

  struct ThreadArgs {
    Sender<StartupMessage> startup;
    Receiver<StopRequest> stop;
  };
  // A lambda that is not mutable cannot move out of its own captures. Behind the shared pointer,
  // both channel ends can still be moved on into the thread's main function.
  auto args = std::make_shared<ThreadArgs>(ThreadArgs{std::move(startup_tx), std::move(stop_rx)});
  auto thread = CaptureThread::spawn([device = mic.device, config = mic.config, ring, cells, args] {
    mic_stream_thread_main(device, config, ring, cells, std::move(args->startup),
                           std::move(args->stop));
  });
  if (!thread) panic("failed to spawn thread");

  std::optional<StartupMessage> message;
  RecvStatus status = startup_rx.recv_until(message, clock.now() + kSourceStartTimeout, {}, clock);
  if (status == RecvStatus::Ok && message->started) {
    // The stop sender travels with the MicStream; if it were destroyed here, stop.recv would
    // return and the thread would end the new stream.
    return MicStream(
        std::move(stop_tx),
        AsyncRingReader(std::move(ring), std::move(cells), "mic_samples_dropped", clock),
        std::move(*thread), mic.config.sample_rate);
  }
  if (status == RecvStatus::Ok) {
    // Joining needs no stop request: after reporting a failure the thread cleans up and returns
    // without waiting on the stop channel.
    join_capture_thread(std::move(*thread));
    return fail(CaptureError::mic_init_failed(message->reason));
  }
  // Closed without a message means the sender was destroyed unused, as when an exception leaves
  // the build.
  if (status == RecvStatus::Closed) {
    join_capture_thread(std::move(*thread));
    return fail(CaptureError::mic_init_failed("microphone capture stopped during initialization"));
  }
  // The request waits in the channel until the build is over. Its result can be ignored, because
  // stop_tx is destroyed on return and that ends the wait as well.
  stop_tx.try_send(StopRequest{});
  // The build goes on; the stop request ends the thread right after it.
  std::move(*thread).hand_over(late_threads(), "microphone stream start");
  return fail(CaptureError::mic_init_failed("timed out while starting the microphone stream"));
}

void drop_mic_stream(MicStream stream) {
  stream.stop();
}

}  // namespace velmor::audio
