#include "framework/runtime.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include "framework/log_targets.hpp"
#include "util/channel.hpp"
#include "util/debug_text.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace velmor::framework {

// The event loop hands work over here for every asynchronous page call: the
// hand-over takes no lock that a busy pool holds for longer than a queue
// operation, so a loaded pool never keeps the loop waiting.
struct Runtime::Impl {
  Options options;

  std::stop_source stopping;
  std::atomic<bool> shut{false};

  // The queues stay open until the runtime goes: work sent after shutdown
  // has begun is dropped by whoever finds it first.
  Sender<Job> worker_tx;
  std::shared_ptr<Receiver<Job>> worker_rx;
  Sender<Job> blocking_tx;
  std::shared_ptr<Receiver<Job>> blocking_rx;
  std::atomic<size_t> idle_blocking{0};    // pool threads waiting for work
  std::atomic<size_t> queued_blocking{0};  // jobs sent that no pool thread has taken yet

  std::mutex threads_m;  // guards the threads below
  std::vector<Thread> workers;
  std::vector<Thread> blocking;
};

namespace {

void drop(const std::function<void()>& dropped) {
  if (dropped) run_guarded(dropped);
}

template <class J>
void drop_queued(Receiver<J>& rx) {
  std::optional<J> job;
  while (rx.try_recv(job) == RecvStatus::Ok) drop(job->dropped);
}

// `on_wait(true)` before each wait, `on_wait(false, took)` after it. Once
// shutdown has begun, what is still queued is dropped, not run.
template <class J>
void serve(const std::shared_ptr<Receiver<J>>& rx, std::stop_token stop,
           const std::function<void(bool, bool)>& on_wait = {}) {
  for (;;) {
    if (on_wait) on_wait(true, false);
    auto job = rx->recv(stop);
    if (on_wait) on_wait(false, job.has_value());
    if (!job) return;
    if (stop.stop_requested()) {
      drop(job->dropped);
      continue;
    }
    run_guarded(job->run);
  }
}

// Queues `job` unless shutdown has begun; a job that arrives while shutdown
// drops the queue is dropped here.
template <class J>
void submit_to(const std::atomic<bool>& shut, Sender<J>& tx, Receiver<J>& rx, J job) {
  if (shut.load()) {
    drop(job.dropped);
    return;
  }
  tx.send(std::move(job));
  if (shut.load()) drop_queued(rx);
}

}  // namespace

namespace detail {

std::optional<std::string> run_recording_panic(const std::function<void()>& work) {
  try {
    work();
    return std::nullopt;
  } catch (...) {
    auto info = panic_info_from_current_exception(std::source_location::current());
    report_panic(info);
    return info.message.value_or(std::string());
  }
}

}  // namespace detail

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  auto [wtx, wrx] = make_channel<Job>(0);
  impl_->worker_tx = std::move(wtx);
  impl_->worker_rx = std::make_shared<Receiver<Job>>(std::move(wrx));
  auto [btx, brx] = make_channel<Job>(0);
  impl_->blocking_tx = std::move(btx);
  impl_->blocking_rx = std::make_shared<Receiver<Job>>(std::move(brx));

  const size_t n = std::max<size_t>(1, impl_->options.workers);
  for (size_t i = 0; i < n; ++i) {
    auto rx = impl_->worker_rx;
    auto t = Thread::spawn(
        {impl_->options.name + "-worker-" + std::to_string(i), 0},
        [rx, stop = impl_->stopping.get_token()](std::stop_token) { serve(rx, stop); });
    if (!t) panic("failed to spawn thread");
    impl_->workers.push_back(std::move(*t));
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(std::function<void()> task, std::function<void()> dropped) {
  submit_worker(impl_, Job{std::move(task), std::move(dropped)});
}

void Runtime::submit_worker(const std::shared_ptr<Impl>& impl, Job job) {
  submit_to(impl->shut, impl->worker_tx, *impl->worker_rx, std::move(job));
}

void Runtime::submit_blocking(const std::shared_ptr<Impl>& impl, Job job) {
  const size_t queued = ++impl->queued_blocking;
  submit_to(impl->shut, impl->blocking_tx, *impl->blocking_rx, std::move(job));
  // Every queued job needs a waiting thread of its own, or a new one.
  if (queued <= impl->idle_blocking.load()) return;
  std::lock_guard g(impl->threads_m);
  if (impl->shut.load() || impl->blocking.size() >= impl->options.max_blocking) return;
  auto rx = impl->blocking_rx;
  std::weak_ptr<Impl> weak = impl;
  auto t =
      Thread::spawn({impl->options.name + "-blocking-" + std::to_string(impl->blocking.size()), 0},
                    [rx, weak, stop = impl->stopping.get_token()](std::stop_token) {
                      serve(rx, stop, [weak](bool waiting, bool took) {
                        auto impl = weak.lock();
                        if (!impl) return;
                        if (waiting) {
                          ++impl->idle_blocking;
                          return;
                        }
                        --impl->idle_blocking;
                        if (took) --impl->queued_blocking;
                      });
                    });
  if (!t) panic("failed to spawn thread");
  impl->blocking.push_back(std::move(*t));
}

std::string panicked_task_text(const std::string& message) {
  if (message.empty()) return "task panicked";
  return "task panicked with message " + dbg::of(message);
}

std::string cancelled_task_text() {
  return "task was cancelled";
}

std::stop_token Runtime::stopping() const {
  return impl_->stopping.get_token();
}

void Runtime::shutdown() {
  if (impl_->shut.exchange(true)) return;
  std::vector<Thread> threads;
  {
    std::lock_guard g(impl_->threads_m);
    for (auto& t : impl_->workers) threads.push_back(std::move(t));
    for (auto& t : impl_->blocking) threads.push_back(std::move(t));
    impl_->workers.clear();
    impl_->blocking.clear();
  }
  impl_->stopping.request_stop();
  // What is still queued is dropped here, as the threads do with what they
  // take from now on; none of it runs.
  drop_queued(*impl_->worker_rx);
  drop_queued(*impl_->blocking_rx);
  const auto deadline = std::chrono::steady_clock::now() + kShutdownWait;
  size_t busy = 0;
  for (auto& t : threads) {
    const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    if (t.join_for(left)) continue;
    ++busy;
    late_threads().keep(impl_->options.name + " task", std::move(t));
  }
  if (busy > 0) {
    log::warn(kLogFramework, "runtime shut down while tasks still run",
              {log::f("runtime", impl_->options.name), log::f("threads", busy)});
  }
}

}  // namespace velmor::framework
