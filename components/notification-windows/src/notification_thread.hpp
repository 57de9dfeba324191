// The UI thread as an object: its request channel, its wake-up and the
// thread itself. The process has one (notification_thread.cpp), started by
// the first post; tests make their own on a fake backend.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "icons.hpp"
#include "notification-windows/records.hpp"
#include "popup_backend.hpp"
#include "ui_wait.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/mutex.hpp"
#include "util/thread.hpp"

namespace velmor::notification {

inline constexpr size_t kNotificationThreadStack = 2 * 1024 * 1024;

class NotificationThread {
 public:
  struct Options {
    // Run on the UI thread before it signals that it is ready.
    std::function<std::unique_ptr<PopupBackend>()> open_backend;
    std::function<std::unique_ptr<IconShell>()> open_icons;
    Clock* clock = &system_clock();
  };
  // A posted item: a request, or nothing for "close every pop-up".
  using Item = std::optional<NotificationRequest>;

  explicit NotificationThread(Options options);
  // Stops and joins the UI thread (the process's own is never destroyed).
  ~NotificationThread();
  NotificationThread(const NotificationThread&) = delete;
  NotificationThread& operator=(const NotificationThread&) = delete;

  void post(Item item);

  // Stops the UI thread and waits at most `limit` for it to end; answers
  // whether it ended (and was joined). A thread still busy then, say in a
  // call to a display that no longer answers, is left running: the process's
  // own thread is stopped this way at exit, where waiting on could hang the
  // exit. Posts from here on are dropped.
  bool stop_within(Duration limit);

 private:
  void ensure_started();
  void run(std::stop_token stop, Receiver<Item> requests, Sender<bool> ready, Sender<bool> ended);

  Options options_;
  std::once_flag started_;
  Mutex<std::optional<Sender<Item>>> request_sender_;
  // Set once the UI thread has a wake-up to be woken by.
  Mutex<std::shared_ptr<Wakeup>> wakeup_;
  // Closed when the UI thread's loop has returned.
  std::optional<Receiver<bool>> ended_;
  std::atomic<std::thread::id> ui_thread_id_{};
  Thread thread_;
};

}  // namespace velmor::notification
