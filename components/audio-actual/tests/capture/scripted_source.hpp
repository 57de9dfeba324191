// A capture source and an opener driven by the test: the test hands chunks,
// the end of the stream or a resampler error to the source (waking the
// worker as a device would), and decides what each opener call answers and
// when.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio-actual/source.hpp"
#include "util/clock.hpp"

namespace velmor::audio::testing {

// What the test and the source share; outlives the source.
struct SourceState {
  std::mutex m;
  std::deque<SourcePoll> pending;
  bool ended = false;
  Waker waker;
  size_t polls = 0;
  bool released = false;
  std::optional<Instant> released_at;

  void deliver(SourcePoll p) {
    Waker w;
    {
      std::lock_guard g(m);
      pending.push_back(std::move(p));
      w = waker;
    }
    w.wake();
  }
  void chunk(size_t n, float value = 0.1f) {
    deliver(SourcePoll::ready(std::vector<float>(n, value)));
  }
  void end() {
    Waker w;
    {
      std::lock_guard g(m);
      ended = true;
      w = waker;
    }
    w.wake();
  }
  size_t poll_count() {
    std::lock_guard g(m);
    return polls;
  }
  bool was_released() {
    std::lock_guard g(m);
    return released;
  }
};

class ScriptedSource final : public CaptureSource {
 public:
  ScriptedSource(std::shared_ptr<SourceState> state, Clock& clock)
      : state_(std::move(state)), clock_(clock) {}
  ~ScriptedSource() override {
    std::lock_guard g(state_->m);
    state_->released = true;
    state_->released_at = clock_.now();
  }
  SourcePoll poll(const Waker& waker) override {
    std::lock_guard g(state_->m);
    ++state_->polls;
    if (!state_->pending.empty()) {
      SourcePoll p = std::move(state_->pending.front());
      state_->pending.pop_front();
      return p;
    }
    if (state_->ended) return SourcePoll::ended();
    state_->waker = waker;
    return SourcePoll::not_yet();
  }

 private:
  std::shared_ptr<SourceState> state_;
  Clock& clock_;
};

// One opener call as the opener saw it.
struct OpenCall {
  std::optional<std::string> device;
  std::vector<std::string> skip;
  Instant at;
};

// Each call takes the next scripted answer; a gated answer blocks the call
// until the test opens the gate. Without a scripted answer a call opens a
// fresh source named `default_name`.
class ScriptedOpener final : public SourceOpener {
 public:
  struct Answer {
    std::optional<CaptureError> error;  // else a new source
    bool gated = false;
    bool throws = false;

    static Answer failing(CaptureError e) { return {e, false, false}; }
    static Answer gated_source() { return {std::nullopt, true, false}; }
    static Answer gated_failure(CaptureError e) { return {e, true, false}; }
    static Answer throwing() { return {std::nullopt, false, true}; }
  };

  ScriptedOpener(Clock& clock, std::optional<std::string> default_name = "Test Mic")
      : SourceOpener(1'920, 16'000), clock_(clock), default_name_(std::move(default_name)) {}

  void script(Answer a) {
    std::lock_guard g(m_);
    answers_.push_back(a);
  }
  void open_gate() {
    {
      std::lock_guard g(m_);
      gate_open_ = true;
    }
    cv_.notify_all();
  }
  std::vector<OpenCall> calls() const {
    std::lock_guard g(m_);
    return calls_;
  }
  size_t call_count() const {
    std::lock_guard g(m_);
    return calls_.size();
  }
  // The state of the source the n-th successful call opened.
  std::shared_ptr<SourceState> source(size_t n) const {
    std::lock_guard g(m_);
    return n < sources_.size() ? sources_[n] : nullptr;
  }
  size_t sources_opened() const {
    std::lock_guard g(m_);
    return sources_.size();
  }

  OpenSourceResult open(std::optional<std::string> device,
                        const std::vector<std::string>& skip) const override {
    std::unique_lock g(m_);
    calls_.push_back({device, skip, clock_.now()});
    Answer a;
    if (!answers_.empty()) {
      a = answers_.front();
      answers_.pop_front();
    }
    if (a.gated) {
      cv_.wait(g, [&] { return gate_open_; });
      gate_open_ = false;
    }
    if (a.throws) throw std::runtime_error("device layer failed");
    if (a.error) return fail(*a.error);
    auto state = std::make_shared<SourceState>();
    sources_.push_back(state);
    return OpenedSource{device ? device : default_name_,
                        std::make_unique<ScriptedSource>(state, clock_)};
  }

 private:
  Clock& clock_;
  std::optional<std::string> default_name_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  mutable std::deque<Answer> answers_;
  mutable bool gate_open_ = false;
  mutable std::vector<OpenCall> calls_;
  mutable std::vector<std::shared_ptr<SourceState>> sources_;
};

}  // namespace velmor::audio::testing
