#include "audio-actual/capture/source_worker.hpp"

#include <cmath>
#include <system_error>

#include "audio-actual/mic_stream.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"
#include "worker_signal.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kTarget = "audio_actual::capture::recovery";

enum class Next { Start, Running, Failure, End };

// Takes the answer of a start-up that came too late and releases it (an
// opened source is closed at once); true once it came or the reply closed.
bool release_late_answer(Receiver<SourceStartupResult>& results) {
  std::optional<SourceStartupResult> late;
  return results.try_recv(late) != RecvStatus::Empty;
}

class SourceWorker {
 public:
  explicit SourceWorker(SourceWorkerArgs args)
      : a_(std::move(args)), clock_(*a_.clock), signal_(std::make_shared<WorkerSignal>()) {
    auto signal = signal_;
    a_.requests.set_notify([signal] { signal->wake(); });
    waker_ = Waker::from_function([signal] { signal->wake(); });
  }

  ~SourceWorker() { a_.requests.set_notify(nullptr); }

  void run() {
    Next next = Next::Start;
    while (next != Next::End) {
      switch (next) {
        case Next::Start:
          next = start();
          break;
        case Next::Running:
          next = running();
          break;
        case Next::Failure:
          next = failure();
          break;
        case Next::End:
          break;
      }
    }
    outgoing_.reset();
    source_.reset();
    end_startup();
  }

 private:
  // A message to the processing loop; false when the loop is gone (or the
  // capture was cancelled while the channel was full).
  bool send(SourceMessage::Started m) { return send_kind(std::move(m)); }
  bool send(SourceMessage::Failed m) { return send_kind(std::move(m)); }
  bool send(SourceMessage::Chunk m) { return send_kind(std::move(m)); }
  template <class K>
  bool send_kind(K kind) {
    return a_.messages.send(SourceMessage{a_.lane, std::move(kind)}, a_.cancel) == SendStatus::Ok;
  }

  bool cancelled() const { return a_.cancel.stop_requested(); }

  void wait(uint64_t seen, Instant deadline) { signal_->wait(seen, deadline, a_.cancel, clock_); }

  // A request that restarts the lane: from now on it asks for its device.
  void take_request(const LaneRequest& r) {
    a_.requested_device = r.device;
    failure_count_ = 0;
    skip_list_.clear();
  }

  Next start() {
    failure_reported_ = false;
    auto [reply, results] = make_channel<SourceStartupResult>();
    auto signal = signal_;
    results.set_notify([signal] { signal->wake(); });
    SourceStartup job{skip_list_, a_.requested_device, a_.cancel,
                      a_.opener,  std::move(reply),    a_.lane};
    auto job_box = std::make_shared<SourceStartup>(std::move(job));
    // The previous start-up has answered (or its reply closed) before a new
    // one begins; its thread is only ending.
    end_startup();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto spawned = a_.spawn_startup([job_box, done] {
      await_source_startup(std::move(*job_box));
      done->store(true);
    });
    if (spawned) {
      startup_ = std::move(*spawned);
      startup_done_ = std::move(done);
      startup_answered_ = false;
    } else {
      log::error(kTarget, "capture_worker_start_failed",
                 {log::f("channel", debug_text(a_.lane)), log::f("error", spawned.error().text)});
    }
    // The thread holds the only other reference; without a thread the reply
    // closes here and the wait below ends at once.
    job_box.reset();

    const Instant deadline = clock_.now() + kSourceStartTimeout;
    for (;;) {
      const uint64_t seen = signal_->generation();
      if (cancelled()) return Next::End;
      if (!forward_outgoing()) return Next::End;
      std::optional<SourceStartupResult> result;
      const auto status = results.try_recv(result);
      if (status != RecvStatus::Empty) startup_answered_ = true;
      if (status == RecvStatus::Ok) {
        if (!*result) {
          failure_ = std::move(*result).error();
          return Next::Failure;
        }
        OpenedSource opened = std::move(*result).value();
        source_ = std::move(opened.source);
        source_name_ = std::move(opened.device_name);
        running_since_.reset();
        last_activity_ = clock_.now();
        return Next::Running;
      }
      if (status == RecvStatus::Closed) {
        failure_ = lane_init_failed(a_.lane, "channel closed");
        return Next::Failure;
      }
      if (!outgoing_ && restarting_) {
        // The outgoing source ended before the new one came: the lane is
        // down after all.
        restarting_ = false;
        if (!send(SourceMessage::Failed{lane_init_failed(a_.lane, "audio stream ended"), false})) {
          return Next::End;
        }
      }
      if (clock_.now() >= deadline) break;
      wait(seen, deadline);
    }

    failure_ = lane_init_failed(a_.lane, "audio startup timed out");
    outgoing_.reset();
    restarting_ = false;
    if (!send(SourceMessage::Failed{failure_, false})) return Next::End;
    failure_reported_ = true;
    // The next attempt waits for the late answer, which is released at once.
    for (;;) {
      const uint64_t seen = signal_->generation();
      if (cancelled()) return Next::End;
      if (release_late_answer(results)) {
        startup_answered_ = true;
        return Next::Failure;
      }
      wait(seen, Instant::max());
    }
  }

  // A start-up that is done only has to unwind and is joined. One still in
  // its opener gets kStartupEndWait to finish; one that hangs goes to the
  // process's keeper of late threads and closes what it opens itself, as
  // nobody takes its answer any more.
  void end_startup() {
    if (!startup_.joinable()) return;
    if (startup_answered_ || (startup_done_ && startup_done_->load())) {
      startup_.join();
    } else if (!startup_.join_for(kStartupEndWait)) {
      late_threads().keep("audio capture start-up", std::move(startup_));
    }
  }

  // Forwards what the outgoing source has ready; drops it when it ends.
  // False when the processing loop is gone.
  bool forward_outgoing() {
    while (outgoing_) {
      SourcePoll poll = outgoing_->poll(waker_);
      if (poll.kind() == SourcePoll::Kind::NotYet) return true;
      if (!poll.is_ready()) {
        outgoing_.reset();
        return true;
      }
      const std::optional<Instant> captured_at = poll.captured_at();
      std::vector<float> samples = std::move(poll).take_chunk();
      if (!samples.empty() && !send(SourceMessage::Chunk{std::move(samples), captured_at})) {
        return false;
      }
    }
    return true;
  }

  // Whether a request restarts the running lane.
  bool acts_on(const LaneRequest& r) const {
    if (!running_since_ || r.force) return true;
    return a_.lane == CaptureChannel::Mic && r.device != a_.requested_device;
  }

  Next stalled_or_failed(CaptureError failure) {
    failure_ = std::move(failure);
    if (source_name_) skip_list_.push_back(*source_name_);
    return Next::Failure;
  }

  // What one look at a branch of the running wait found.
  struct Step {
    bool progressed = false;    // something happened: look again before waiting
    std::optional<Next> leave;  // the worker leaves the running state
  };

  Step check_requests() {
    std::optional<LaneRequest> request;
    const auto status = a_.requests.try_recv(request);
    if (status == RecvStatus::Closed) return {false, Next::End};
    if (status == RecvStatus::Empty) return {};
    if (!acts_on(*request)) return {true, std::nullopt};  // dropped; there may be more
    take_request(*request);
    restart_requested_ = true;
    // Until the new source delivers, the running one goes on: a restart
    // leaves no hole in the lane.
    if (running_since_) {
      outgoing_ = std::move(source_);
      restarting_ = true;
    }
    failure_ = lane_init_failed(a_.lane, "retry requested");
    return {false, Next::Failure};
  }

  Step check_source() {
    SourcePoll poll = source_->poll(waker_);
    switch (poll.kind()) {
      case SourcePoll::Kind::Ready: {
        const std::optional<Instant> captured_at = poll.captured_at();
        std::vector<float> samples = std::move(poll).take_chunk();
        if (samples.empty()) return {true, std::nullopt};
        const Instant now = clock_.now();
        last_activity_ = now;
        if (!running_since_) {
          // The outgoing source hands over: what it captured so far goes
          // first, the new source's run is placed after it by its own time.
          if (!forward_outgoing()) return {false, Next::End};
          outgoing_.reset();
          restarting_ = false;
          running_since_ = now;
          if (!send(SourceMessage::Started{source_name_})) return {false, Next::End};
        }
        if (std::chrono::duration_cast<std::chrono::seconds>(now - *running_since_) >=
            kSourceHealthyAfter) {
          failure_count_ = 0;
          skip_list_.clear();
        }
        if (!send(SourceMessage::Chunk{std::move(samples), captured_at})) {
          return {false, Next::End};
        }
        return {true, std::nullopt};
      }
      case SourcePoll::Kind::NotYet:
        if (clock_.now() < last_activity_ + kStallTimeout) return {};
        return {false, stalled_or_failed(
                           lane_init_failed(a_.lane, "audio stream stopped delivering frames"))};
      case SourcePoll::Kind::Ended:
        return {false, stalled_or_failed(lane_init_failed(a_.lane, "audio stream ended"))};
      case SourcePoll::Kind::ResampleError:
        return {false, stalled_or_failed(lane_init_failed(a_.lane, poll.error().text))};
    }
    return {};
  }

  Next running() {
    for (;;) {
      const uint64_t seen = signal_->generation();
      if (cancelled()) return Next::End;
      if (!forward_outgoing()) return Next::End;
      bool progressed = false;
      for (int branch : shuffled_branches<2>()) {
        const Step step = branch == 0 ? check_requests() : check_source();
        if (step.leave) return *step.leave;
        if (step.progressed) {
          progressed = true;
          break;
        }
      }
      // The stall deadline follows the last activity.
      if (!progressed) wait(seen, last_activity_ + kStallTimeout);
    }
  }

  Next failure() {
    source_.reset();
    if (!restart_requested_) {
      outgoing_.reset();
      restarting_ = false;
    }
    if (!failure_reported_ && !send(SourceMessage::Failed{failure_, restart_requested_})) {
      return Next::End;
    }
    if (restart_requested_) {
      restart_requested_ = false;
      return Next::Start;
    }
    const uint64_t n = failure_count_;
    failure_count_ = n + 1;
    const Instant deadline =
        n < kSourceReopenBackoff.size() ? clock_.now() + kSourceReopenBackoff[n] : Instant::max();
    for (;;) {
      const uint64_t seen = signal_->generation();
      if (cancelled()) return Next::End;
      std::optional<LaneRequest> request;
      const auto status = a_.requests.try_recv(request);
      if (status == RecvStatus::Closed) return Next::End;
      if (status == RecvStatus::Ok) {
        take_request(*request);
        return Next::Start;
      }
      if (clock_.now() >= deadline) return Next::Start;
      wait(seen, deadline);
    }
  }

  SourceWorkerArgs a_;
  Clock& clock_;
  std::shared_ptr<WorkerSignal> signal_;
  Waker waker_;

  uint64_t failure_count_ = 0;
  std::vector<std::string> skip_list_;
  std::unique_ptr<CaptureSource> source_;
  std::optional<std::string> source_name_;
  std::optional<Instant> running_since_;
  Instant last_activity_{};
  bool restart_requested_ = false;
  // The source being replaced on request, polled until the new one delivers.
  std::unique_ptr<CaptureSource> outgoing_;
  // The thread of the latest start-up, and whether it has answered.
  Thread startup_;
  std::shared_ptr<std::atomic<bool>> startup_done_;
  bool startup_answered_ = true;
  bool restarting_ = false;
  bool failure_reported_ = false;
  CaptureError failure_;
};

}  // namespace

void run_source_worker(SourceWorkerArgs args) {
  SourceWorker(std::move(args)).run();
}

}  // namespace velmor::audio
