// The asynchronous runtime: a few worker threads for tasks and a blocking pool
// for steps that wait on the operating system. Workers never run blocking
// steps, so a long permission dialog or window enumeration cannot starve the
// tasks that only compute.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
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

  // How long shutdown waits for the work that runs when it begins. It is
  // the pause the quit waiter leaves between the end of a recording and the
  // exit; a thread still busy then goes, named in the log, to the process's
  // keeper of late threads, which the exit waits for.
  static constexpr std::chrono::milliseconds kShutdownWait{1500};

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker. A task that fails with a panic writes the panic
  // record and ends only itself. A task that never runs because the runtime
  // shuts down first calls `dropped` instead (on the thread that drops it),
  // so that whoever waits for it hears of its end.
  void spawn(std::function<void()> task, std::function<void()> dropped = {});

  // Runs `work` on the blocking pool and then `then` on a worker with its
  // value, or with the text of its abnormal end when it failed with a panic
  // (the panic is recorded first). Work still queued at shutdown does not
  // run: `then` gets the text of a cancelled task instead, as it does when
  // the work ends after the workers have gone.
  template <class T>
  void spawn_blocking(std::function<T()> work, std::function<void(Result<T>)> then);

  // Stops taking work: what is queued is dropped (see spawn), what runs is
  // joined, for kShutdownWait at most.
  void shutdown();

  // Requested when shutdown begins: blocking steps that wait (a timer, a
  // pause between passes) wait on it so that shutdown never waits for them.
  std::stop_token stopping() const;

 private:
  struct Impl;
  struct Job {
    std::function<void()> run;
    std::function<void()> dropped;
  };
  static void submit_blocking(const std::shared_ptr<Impl>& impl, Job job);
  static void submit_worker(const std::shared_ptr<Impl>& impl, Job job);
  // Shared with the runtime's threads: one that shutdown could not wait for
  // still finds it.
  std::shared_ptr<Impl> impl_;
};

// The text of a task's abnormal end: "task panicked with message "boom"",
// or "task panicked" when the failure carried no text.
std::string panicked_task_text(const std::string& message);
// The text of a task dropped before it ran: "task was cancelled".
std::string cancelled_task_text();

// --- template implementation ---

namespace detail {
// Runs `work`, reporting a panic through the hook; answers its message when
// it panicked.
std::optional<std::string> run_recording_panic(const std::function<void()>& work);
}  // namespace detail

template <class T>
void Runtime::spawn_blocking(std::function<T()> work, std::function<void(Result<T>)> then) {
  auto answer = std::make_shared<std::function<void(Result<T>)>>(std::move(then));
  auto cancelled = [answer] { (*answer)(fail(cancelled_task_text())); };
  std::weak_ptr<Impl> runtime = impl_;
  submit_blocking(impl_,
                  Job{[work = std::move(work), answer, cancelled, runtime] {
                        std::optional<T> value;
                        auto panicked = detail::run_recording_panic([&] { value.emplace(work()); });
                        auto result = std::make_shared<Result<T>>(
                            panicked ? Result<T>(fail(panicked_task_text(*panicked)))
                                     : Result<T>(std::move(*value)));
                        Job next{[answer, result] { (*answer)(std::move(*result)); }, cancelled};
                        if (auto impl = runtime.lock()) {
                          submit_worker(impl, std::move(next));
                        } else {
                          next.dropped();
                        }
                      },
                      cancelled});
}

}  // namespace velmor::framework
