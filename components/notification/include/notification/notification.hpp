// The notification facade: the only way the application shows one of its
// own pop-ups. A worker thread per notification skips a key shown less than
// 60 s ago, keeps the notification's context by key for up to 600 s, and
// hands the pop-up to the notification UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "notification-windows/callbacks.hpp"
#include "notification-windows/notification_thread.hpp"
#include "notification-windows/records.hpp"

namespace velmor::notification {

// What a poster fills: the fields of the request, in the same order.
using Notification = NotificationRequest;

inline constexpr std::chrono::seconds DUPLICATE_WINDOW{60};
inline constexpr size_t RECENT_CAPACITY = 256;
inline constexpr std::chrono::seconds CONTEXT_TTL{600};
inline constexpr size_t REGISTRY_CAPACITY = 256;

struct PendingNotification {
  std::string key;
  std::optional<NotificationContext> context;
};

// The worker's body: with `close_others_first` every shown pop-up closes
// first (without answers); then the notification is checked and, when it
// passes, shown.
void notification_worker(Notification notification, bool close_others_first);

// Starts `notification_worker` on a thread of its own and returns at once; a
// thread that cannot be started is a fatal stop. The process owns the
// workers: its exit joins those still running (waiting at most a second).
void spawn_notification_worker(Notification notification, bool close_others_first);

// Takes the context kept for a key (absent when none was kept, or it was
// taken or forgotten already).
PendingNotification take_pending_notification(std::string_view key);

}  // namespace velmor::notification
