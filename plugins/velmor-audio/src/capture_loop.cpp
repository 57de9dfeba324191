/*
 * Runs one recording on the calling thread until it is stopped or the capture ends, then returns
 * the summary that the block path builds. Each pass applies waiting control messages, publishes
 * the microphone warning, asks again for failed channels and waits a bounded time for one stream
 * event, which goes to the block path. The block path calls back into the stream through hooks, so
 * one object owns both and must stay in place. The list of failed channels ties these steps
 * together: events change it, while the warning, the retries and the block handling read it.
 */
#include "velmor-audio/capture_loop.hpp"

#include <algorithm>
#include <span>
#include <variant>

#include "util/log.hpp"
#include "velmor-audio/block_path.hpp"
#include "velmor-audio/constants.hpp"

namespace velmor::audio_plugin {

namespace {

using audio::CaptureChannel;
using audio::CaptureEvent;

// The span only views the shared buffer, so the event must stay alive while it is used. A null
// buffer gives an empty span.
std::span<const float> samples_of(const audio::SharedSamples& s) {
  if (!s) return {};
  return std::span<const float>(*s);
}

// Absent and empty differ here: an unset or null buffer gives no value, while a buffer with zero
// samples gives an empty span.
std::optional<std::span<const float>> cancelled_of(const std::optional<audio::SharedSamples>& s) {
  if (!s || !*s) return std::nullopt;
  return std::span<const float>(**s);
}

class CaptureLoop {
 public:
  // The hooks built below hold this object's address, so a copied or moved loop would leave them
  // calling the old one.
  CaptureLoop(const CaptureLoop&) = delete;
  CaptureLoop& operator=(const CaptureLoop&) = delete;
  explicit CaptureLoop(CaptureLoopInputs in)
      : clock_(in.clock ? in.clock : &system_clock()),
        backup_dir_(in.options.recording_dir),
        device_(in.device),
        stream_(std::move(in.stream)),
        control_(std::move(in.control)),
        stop_(std::move(in.stop)),
        capture_warning_(std::move(in.capture_warning)),
        path_(block_path_inputs(in)),
        last_reask_(clock_->now()) {}

  CaptureSummary run() {
    std::optional<std::string> last_error;
    for (;;) {
      // A stop is looked at before new control messages and leaves last_error unset, unlike the
      // two exits further down.
      if (stop_->is_set()) {
        drain_queued_blocks();
        break;
      }
      apply_control_messages();
      capture_warning_->store(mic_failed() || path_.mic_stuck());
      reask_failed_lanes();

      std::optional<CaptureEvent> item;
      // The wait is bounded so that the stop flag, the warning and the retries get their turn even
      // when the stream delivers nothing. A timeout or wake-up then simply starts the next pass.
      const auto status = stream_.events().recv_until(item, clock_->now() + kCaptureItemWait,
                                                      stop_->wake_token(), *clock_);
      if (status == RecvStatus::Closed) {
        last_error = "capture stream ended";
        break;
      }
      if (status != RecvStatus::Ok) continue;
      if (auto* failed = std::get_if<CaptureEvent::CaptureFailed>(&item->value)) {
        last_error = audio::format_capture_error(failed->error);
        break;
      }
      handle(*item);
    }
    return path_.finish(std::move(backup_dir_), std::move(last_error));
  }

 private:
  // The block path reaches the stream through the loop, which outlives it.
  BlockPath::Inputs block_path_inputs(CaptureLoopInputs& in) {
    // By now the constructor has moved the stream, the control receiver and the stop flag out of
    // the inputs. Only fields that are still intact may be read here, and the device is copied
    // because the loop keeps its own.
    BlockPath::Inputs out;
    out.gate = in.options.gate;
    out.echo_on = in.options.echo_control;
    out.device = in.device;
    out.writers = std::move(in.writers);
    out.engine = std::move(in.engine);
    out.hooks =
        BlockHooks{[this](std::optional<std::string> device, bool force) {
                     stream_.reopen_lanes(device, force);
                   },
                   [this](bool on) { stream_.set_echo_cancellation(on); }, std::move(in.on_frame)};
    out.clock = in.clock;
    return out;
  }

  bool mic_failed() const {
    return std::find(failed_.begin(), failed_.end(), CaptureChannel::Mic) != failed_.end();
  }

  void apply_control_messages() {
    std::optional<CaptureControl> message;
    while (control_.try_recv(message) == RecvStatus::Ok) path_.apply_control(*message);
  }

  void reask_failed_lanes() {
    if (failed_.empty()) return;
    const Instant now = clock_->now();
    // Requests are at least kReopenRetry apart, counted from the last request or from the first
    // failure after a time with none.
    if (now - last_reask_ < kReopenRetry) return;
    last_reask_ = now;
    log::info(kLogTarget, "asking the capture to reopen failed channels",
              {log::f("channels", failed_)});
    stream_.reopen_lanes(device_, false);
  }

  void handle(const CaptureEvent& item) {
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, CaptureEvent::Block>) {
            path_.on_block(samples_of(e.mic), samples_of(e.room), cancelled_of(e.echo_cancelled),
                           mic_failed());
          } else if constexpr (std::is_same_v<E, CaptureEvent::SilenceBlock>) {
            path_.on_silence_block(samples_of(e.mic), samples_of(e.room));
          } else if constexpr (std::is_same_v<E, CaptureEvent::ChannelReopened>) {
            // The block path hears of every reopening, even of a channel that was not listed as
            // failed; only a listed one is logged.
            path_.on_lane_reopened();
            auto listed = std::find(failed_.begin(), failed_.end(), e.channel);
            if (listed != failed_.end()) {
              log::info(kLogTarget, "capture channel reopened",
                        {log::f("channel", e.channel), log::f("device", e.device)});
              failed_.erase(listed);
            }
          } else if constexpr (std::is_same_v<E, CaptureEvent::ChannelFailed>) {
            log::warn(kLogTarget,
                      "capture channel failed; recording silence on it until it reopens",
                      {log::f("channel", e.channel),
                       log::f("error", audio::format_capture_error(e.error))});
            // A repeated failure adds no second entry, so the single erase on reopening is enough
            // to clear the channel.
            if (std::find(failed_.begin(), failed_.end(), e.channel) == failed_.end()) {
              // The lane's own retries come first: asking at once would
              // restart a lane that is already opening again a second time.
              if (failed_.empty()) last_reask_ = clock_->now();
              failed_.push_back(e.channel);
            }
          }
        },
        item.value);
  }

  // The stop can come while blocks wait in the event channel; they are
  // audio the member recorded, so the page and the backups still get them.
  // The stream is cancelled first so that the queue only shrinks.
  void drain_queued_blocks() {
    stream_.cancel();
    std::optional<CaptureEvent> item;
    while (stream_.events().try_recv(item) == RecvStatus::Ok) {
      // Channel events are skipped, so the failed list, and with it mic_failed(), stays as it was
      // at the stop.
      if (std::holds_alternative<CaptureEvent::Block>(item->value) ||
          std::holds_alternative<CaptureEvent::SilenceBlock>(item->value)) {
        handle(*item);
      }
    }
  }

  Clock* clock_;
  std::optional<std::filesystem::path> backup_dir_;
  std::optional<std::string> device_;
  audio::CaptureStream stream_;
  ControlReceiver control_;
  std::shared_ptr<StopFlag> stop_;
  std::shared_ptr<std::atomic<bool>> capture_warning_;
  // Must stay declared after stream_: it is then built later and destroyed earlier than the stream
  // its hooks call.
  BlockPath path_;
  std::vector<CaptureChannel> failed_;
  Instant last_reask_;
};

}  // namespace

CaptureSummary run_capture_loop(CaptureLoopInputs inputs) {
  return CaptureLoop(std::move(inputs)).run();
}

}  // namespace velmor::audio_plugin
