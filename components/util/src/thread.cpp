#include "util/thread.hpp"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "util/late_threads.hpp"
#include "util/panic.hpp"

namespace velmor {

// Marked by the thread itself once its body and what the body held are gone.
struct detail::ThreadExit {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;

  void mark() {
    {
      std::lock_guard lock(m);
      done = true;
    }
    cv.notify_all();
  }
};

namespace {

thread_local std::optional<std::string> t_name;
thread_local bool t_is_main = false;

struct Start {
  ThreadOptions options;
  std::function<void(std::stop_token)> body;
  std::stop_token token;
  std::shared_ptr<detail::ThreadExit> exit;
};

void* thread_entry(void* arg) {
  std::shared_ptr<detail::ThreadExit> exit;
  {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    exit = start->exit;
    if (start->options.name) set_current_thread_name(*start->options.name);
    run_guarded([&] { start->body(start->token); });
  }
  // The body's captures are released: whoever waits for the end may now
  // count on them being gone.
  exit->mark();
  return nullptr;
}

Result<unsigned long> start_thread(std::unique_ptr<Start> start) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (start->options.stack_size) {
    int rc = pthread_attr_setstacksize(&attr, start->options.stack_size);
    if (rc != 0) {
      pthread_attr_destroy(&attr);
      return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
    }
  }
  pthread_t handle{};
  int rc = pthread_create(&handle, &attr, thread_entry, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  }
  start.release();  // now owned by the thread
  return static_cast<unsigned long>(handle);
}

}  // namespace

Thread::Thread(Thread&& o) noexcept
    : handle_(o.handle_), stop_(std::move(o.stop_)), exit_(std::move(o.exit_)) {
  o.handle_ = 0;
}

Thread& Thread::operator=(Thread&& o) noexcept {
  if (this != &o) {
    if (joinable()) {
      request_stop();
      join();
    }
    handle_ = o.handle_;
    stop_ = std::move(o.stop_);
    exit_ = std::move(o.exit_);
    o.handle_ = 0;
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) {
    request_stop();
    join();
  }
}

Result<Thread> Thread::spawn(ThreadOptions options, std::function<void(std::stop_token)> body) {
  Thread t;
  t.stop_ = std::stop_source();
  t.exit_ = std::make_shared<detail::ThreadExit>();
  auto start = std::make_unique<Start>(
      Start{std::move(options), std::move(body), t.stop_.get_token(), t.exit_});
  auto handle = start_thread(std::move(start));
  if (!handle) return fail(handle.error());
  t.handle_ = *handle;
  return t;
}

void Thread::join() {
  if (!handle_) return;
  if (pthread_equal(static_cast<pthread_t>(handle_), pthread_self())) {
    // A thread that drops its own owner cannot join itself: the process's
    // keeper takes it over and joins it once it has ended (the exit waits
    // for it), so that it is never left unjoined.
    Thread self;
    self.handle_ = std::exchange(handle_, 0);
    self.stop_ = std::move(stop_);
    self.exit_ = std::move(exit_);
    late_threads().keep("thread that ended its own owner", std::move(self));
    return;
  }
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  handle_ = 0;
}

bool Thread::join_for(Duration limit) {
  if (!handle_) return true;
  if (exit_ && !pthread_equal(static_cast<pthread_t>(handle_), pthread_self())) {
    std::unique_lock lock(exit_->m);
    if (!exit_->cv.wait_for(lock, limit, [&] { return exit_->done; })) return false;
  }
  join();
  return true;
}

bool Thread::ended() const {
  if (!exit_) return handle_ == 0;
  std::lock_guard lock(exit_->m);
  return exit_->done;
}

std::optional<std::string> current_thread_name() {
  if (t_name) return t_name;
  if (t_is_main) return std::string("main");
  return std::nullopt;
}

void set_current_thread_name(const std::string& name) {
  t_name = name;
  // The kernel keeps 15 bytes plus the terminator; cut on a byte boundary,
  // stepping back over UTF-8 continuation bytes so the short name stays valid.
  size_t n = std::min<size_t>(name.size(), 15);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  pthread_setname_np(pthread_self(), name.substr(0, n).c_str());
}

void set_main_thread() {
  t_is_main = true;
}
bool is_main_thread() {
  return t_is_main;
}

}  // namespace velmor
