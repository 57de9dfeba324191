#include <glib.h>

#include <thread>

#include "core.hpp"
#include "framework/event_loop.hpp"
#include "util/panic.hpp"

namespace velmor::framework {

namespace {

std::atomic<std::thread::id> g_toolkit_thread{};

// GLib hands a posted task over under locks of its own that ThreadSanitizer
// cannot see (futexes inside an uninstrumented library); the hand-over is
// told to it here, so that what the task carries is not taken for a race.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
void handed_over(void* task) {
  __tsan_release(task);
}
void taken_over(void* task) {
  __tsan_acquire(task);
}
#else
void handed_over(void*) {}
void taken_over(void*) {}
#endif

gboolean run_task(gpointer data) {
  taken_over(data);
  auto* task = static_cast<std::function<void()>*>(data);
  run_guarded_or_exit(*task);
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) {
  taken_over(data);
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void detail::set_toolkit_thread() {
  g_toolkit_thread = std::this_thread::get_id();
  // The loop's context (and its wake-up descriptor) exists before any other
  // thread can post to it, so that no thread ever creates it from aside.
  (void)g_main_context_default();
}

bool on_main_thread() {
  return g_toolkit_thread.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> task) {
  // g_idle_add is safe from any thread and never waits; tasks of one priority
  // run in the order they were queued.
  auto* posted = new std::function<void()>(std::move(task));
  handed_over(posted);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, posted, drop_task);
}

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  guint timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<int64_t>(timeout.count(), 0)),
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  while (!done()) {
    if (timed_out || std::chrono::steady_clock::now() >= deadline) break;
    g_main_context_iteration(nullptr, TRUE);
  }
  if (!timed_out) g_source_remove(timer);
  return done();
}

}  // namespace velmor::framework
