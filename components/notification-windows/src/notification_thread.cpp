#include "notification_thread.hpp"

#include <cstdlib>

#include "notification-windows/notification_thread.hpp"
#include "popup_column.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::notification {

namespace {

constexpr std::string_view kLogTarget = "notification_windows";

// Drains without waiting: every item queued by now is handled by this one
// wake-up, in the order it was sent.
void drain(Receiver<NotificationThread::Item>& requests, PopupColumn& column) {
  while (auto item = requests.try_recv()) {
    if (*item) {
      column.create_popup(std::move(**item));
    } else {
      column.close_all();
    }
  }
}

}  // namespace

NotificationThread::NotificationThread(Options options) : options_(std::move(options)) {}

NotificationThread::~NotificationThread() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  if (auto wakeup = *wakeup_.lock()) wakeup->wake();
  thread_.join();
}

bool NotificationThread::stop_within(Duration limit) {
  // A start in progress has finished once this returns; a later post starts
  // nothing.
  std::call_once(started_, [] {});
  *request_sender_.lock() = std::nullopt;
  if (!thread_.joinable()) return true;
  thread_.request_stop();
  if (auto wakeup = *wakeup_.lock()) wakeup->wake();
  // The UI thread itself cannot wait for its own end.
  if (ui_thread_id_.load() == std::this_thread::get_id()) return false;
  std::optional<bool> none;
  if (ended_ && ended_->recv_until(none, system_clock().now() + limit, {}, system_clock()) !=
                    RecvStatus::Closed) {
    return false;
  }
  thread_.join();
  return true;
}

void NotificationThread::post(Item item) {
  // Callers that arrive while the thread starts wait for it here.
  std::call_once(started_, [this] { ensure_started(); });

  std::optional<Sender<Item>> sender;
  {
    auto slot = request_sender_.lock();
    if (!slot.poisoned()) sender = *slot;
  }
  if (sender && *sender) (void)sender->send(std::move(item));

  std::shared_ptr<Wakeup> wakeup;
  {
    auto slot = wakeup_.lock();
    if (!slot.poisoned()) wakeup = *slot;
  }
  // Without a wake-up the item waits for the next post that has one.
  if (wakeup) wakeup->wake();
}

void NotificationThread::ensure_started() {
  auto [request_tx, request_rx] = make_channel<Item>();
  auto [ready_tx, ready_rx] = make_channel<bool>();
  auto [ended_tx, ended_rx] = make_channel<bool>();
  *request_sender_.lock() = std::move(request_tx);
  ended_ = std::move(ended_rx);

  auto thread = Thread::spawn(
      {"notification-windows", kNotificationThreadStack},
      [this, requests = std::make_shared<Receiver<Item>>(std::move(request_rx)),
       ready = std::make_shared<Sender<bool>>(std::move(ready_tx)),
       ended = std::make_shared<Sender<bool>>(std::move(ended_tx))](std::stop_token stop) mutable {
        run(stop, std::move(*requests), std::move(*ready), std::move(*ended));
      });
  if (!thread) panic("failed to start Windows notification thread: " + thread.error().text);
  thread_ = std::move(*thread);
  // Ends when the thread is ready or has gone without being ready.
  (void)ready_rx.recv();
}

void NotificationThread::run(std::stop_token stop, Receiver<Item> requests, Sender<bool> ready,
                             [[maybe_unused]] Sender<bool> ended) {
  // `ended` closes as this returns, which tells stop_within.
  ui_thread_id_.store(std::this_thread::get_id());
  auto wakeup = Wakeup::create();
  auto ticker = Ticker::create();
  if (!wakeup || !ticker) {
    // Nothing could ever wake the thread: posts are dropped from here on.
    log::error(kLogTarget, "notification_thread_failed",
               {log::f("error", !wakeup ? wakeup.error().text : ticker.error().text)});
    return;
  }
  *wakeup_.lock() = *wakeup;
  std::unique_ptr<PopupBackend> backend = options_.open_backend();
  std::unique_ptr<IconShell> icons = options_.open_icons();
  PopupColumn column(*backend, *icons, *options_.clock);
  (void)ready.send(true);
  ready.close();

  while (!stop.stop_requested()) {
    while (auto event = backend->next_event()) column.handle(*event);
    column.paint_pending();
    (*ticker)->set_running(!column.empty());
    backend->flush();
    // Painting may read events into the connection's queue, where the wait
    // below would not see them.
    if (auto event = backend->next_event()) {
      column.handle(*event);
      continue;
    }

    const WaitResult result = wait_for_work(**wakeup, **ticker, backend->connection_fd());
    if (result.woken) {
      (*wakeup)->consume();
      drain(requests, column);
    }
    if (result.ticked) {
      (*ticker)->consume();
      column.tick();
    }
  }
}

namespace {

Mutex<std::string>& own_icon_png() {
  // Read by the UI thread, which runs until the process ends.
  static auto* png = new Mutex<std::string>();
  return *png;
}

// How long the process's end waits for the UI thread to finish what it draws.
constexpr Duration kExitStopLimit = std::chrono::seconds(1);

NotificationThread& process_notification_thread() {
  // Pop-ups may be shown until the very last. At exit the thread is stopped
  // before the libraries it draws with are torn down; the object itself is
  // never destroyed, so a thread that does not stop in time harms nothing.
  static auto* thread = [] {
    auto* t = new NotificationThread({
        [] { return x11_popup_backend(); },
        [] { return desktop_icon_shell(); },
        &system_clock(),
    });
    std::atexit([] { (void)process_notification_thread().stop_within(kExitStopLimit); });
    return t;
  }();
  return *thread;
}

}  // namespace

std::string own_notification_icon_png() {
  return *own_icon_png().lock();
}

void set_own_notification_icon(std::string png) {
  *own_icon_png().lock() = std::move(png);
}

void post_to_notification_thread(std::optional<NotificationRequest> request) {
  process_notification_thread().post(std::move(request));
}

}  // namespace velmor::notification
