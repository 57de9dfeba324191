#include "framework/runtime.hpp"

#include <mutex>
#include <vector>

#include "util/channel.hpp"
#include "util/debug_text.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace velmor::framework {

using Job = std::function<void()>;

struct Runtime::Impl {
  Options options;

  std::stop_source stopping;

  std::mutex m;  // guards everything below
  bool shut = false;
  Sender<Job> worker_tx;
  std::shared_ptr<Receiver<Job>> worker_rx;
  std::vector<Thread> workers;

  Sender<Job> blocking_tx;
  std::shared_ptr<Receiver<Job>> blocking_rx;
  std::vector<Thread> blocking;
  size_t idle_blocking = 0;    // pool threads waiting for work
  size_t queued_blocking = 0;  // jobs sent that no pool thread has taken yet
};

namespace {

// `on_wait(true)` before each wait, `on_wait(false, took)` after it.
void serve(const std::shared_ptr<Receiver<Job>>& rx, std::stop_token stop,
           const std::function<void(bool, bool)>& on_wait = {}) {
  for (;;) {
    if (on_wait) on_wait(true, false);
    auto job = rx->recv(stop);
    if (on_wait) on_wait(false, job.has_value());
    if (!job) return;
    run_guarded(*job);
  }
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

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>()) {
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
    auto t = Thread::spawn({impl_->options.name + "-worker-" + std::to_string(i), 0},
                           [rx](std::stop_token stop) { serve(rx, stop); });
    if (!t) panic("failed to spawn thread");
    impl_->workers.push_back(std::move(*t));
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(std::function<void()> task) {
  submit_worker(std::move(task));
}

void Runtime::submit_worker(std::function<void()> job) {
  std::lock_guard g(impl_->m);
  if (impl_->shut) return;
  impl_->worker_tx.send(std::move(job));
}

void Runtime::submit_blocking(std::function<void()> job) {
  std::lock_guard g(impl_->m);
  if (impl_->shut) return;
  impl_->blocking_tx.send(std::move(job));
  ++impl_->queued_blocking;
  // Every queued job needs a waiting thread of its own, or a new one.
  if (impl_->queued_blocking <= impl_->idle_blocking ||
      impl_->blocking.size() >= impl_->options.max_blocking) {
    return;
  }
  auto rx = impl_->blocking_rx;
  Impl* impl = impl_.get();
  auto t = Thread::spawn(
      {impl_->options.name + "-blocking-" + std::to_string(impl_->blocking.size()), 0},
      [rx, impl](std::stop_token stop) {
        serve(rx, stop, [impl](bool waiting, bool took) {
          std::lock_guard g(impl->m);
          if (waiting) {
            ++impl->idle_blocking;
            return;
          }
          --impl->idle_blocking;
          if (took) --impl->queued_blocking;
        });
      });
  if (!t) panic("failed to spawn thread");
  impl_->blocking.push_back(std::move(*t));
}

std::string panicked_task_text(const std::string& message) {
  if (message.empty()) return "task panicked";
  return "task panicked with message " + dbg::of(message);
}

std::stop_token Runtime::stopping() const {
  return impl_->stopping.get_token();
}

void Runtime::shutdown() {
  std::vector<Thread> threads;
  {
    std::lock_guard g(impl_->m);
    if (impl_->shut) return;
    impl_->shut = true;
    impl_->worker_tx.close();
    impl_->blocking_tx.close();
    for (auto& t : impl_->workers) threads.push_back(std::move(t));
    for (auto& t : impl_->blocking) threads.push_back(std::move(t));
    impl_->workers.clear();
    impl_->blocking.clear();
  }
  // Work still queued is dropped; what runs now finishes.
  impl_->stopping.request_stop();
  for (auto& t : threads) t.request_stop();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace velmor::framework
