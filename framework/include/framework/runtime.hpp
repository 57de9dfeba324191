// The asynchronous runtime: a few worker threads for tasks and a blocking pool
// for steps that wait on the operating system. Workers never run blocking
// steps, so a long permission dialog or window enumeration cannot starve the
// tasks that only compute.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <memory>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace velmor::framework {

class Runtime {
 public:
  struct Options {
    std::string name = "velmor-runtime";
    size_t workers = 2;
    size_t max_blocking = 64;  // started as needed, then kept
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker. A task that fails with a panic writes the panic
  // record and ends only itself.
  void spawn(std::function<void()> task);

  // Runs `work` on the blocking pool and then `then` on a worker with its
  // value, or with the text of its abnormal end when it failed with a panic
  // (the panic is recorded first). Work still queued at shutdown is dropped
  // with its continuation.
  template <class T>
  void spawn_blocking(std::function<T()> work, std::function<void(Result<T>)> then);

  // Stops taking work and joins every thread; queued work is dropped.
  void shutdown();

  // Requested when shutdown begins: blocking steps that wait (a timer, a
  // pause between passes) wait on it so that shutdown never waits for them.
  std::stop_token stopping() const;

 private:
  struct Impl;
  void submit_blocking(std::function<void()> job);
  void submit_worker(std::function<void()> job);
  std::unique_ptr<Impl> impl_;
};

// The text of a task's abnormal end: "task panicked with message "boom"",
// or "task panicked" when the failure carried no text.
std::string panicked_task_text(const std::string& message);

// --- template implementation ---

namespace detail {
// Runs `work`, reporting a panic through the hook; answers its message when
// it panicked.
std::optional<std::string> run_recording_panic(const std::function<void()>& work);
}  // namespace detail

template <class T>
void Runtime::spawn_blocking(std::function<T()> work, std::function<void(Result<T>)> then) {
  struct Job {
    std::function<T()> work;
    std::function<void(Result<T>)> then;
    Runtime* rt;
  };
  auto job = std::make_shared<Job>(Job{std::move(work), std::move(then), this});
  submit_blocking([job] {
    std::optional<T> value;
    auto panicked = detail::run_recording_panic([&] { value.emplace(job->work()); });
    if (panicked) {
      job->rt->submit_worker(
          [job, text = panicked_task_text(*panicked)] { job->then(fail(text)); });
    } else {
      job->rt->submit_worker([job, v = std::make_shared<T>(std::move(*value))] {
        job->then(Result<T>(std::move(*v)));
      });
    }
  });
}

}  // namespace velmor::framework
