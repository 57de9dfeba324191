// The facade's two tables and the worker's decisions, as an object so tests
// can run it on a virtual clock with their own poster. The process has one
// (facade.cpp) on the real clock that posts to the UI thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "notification/notification.hpp"
#include "util/clock.hpp"

namespace velmor::notification {

class NotificationFacade {
 public:
  using Poster = std::function<void(std::optional<NotificationRequest>)>;

  NotificationFacade(Clock& clock, Poster post) : clock_(clock), post_(std::move(post)) {}

  void worker(Notification notification, bool close_others_first);
  PendingNotification take_pending(std::string_view key);

  size_t recent_size();
  size_t registry_size();

 private:
  struct RecentEntry {
    uint64_t seq = 0;
    Instant shown_at;
  };
  struct RecentNotifications {
    std::unordered_map<std::string, RecentEntry> entries;
    uint64_t next_seq = 0;
  };
  struct RegistryEntry {
    std::optional<NotificationContext> context;
    Instant inserted_at;
  };

  void send_notification_request(const Notification& notification);
  // Records a keyed notification in both tables; false when it is skipped
  // (shown less than 60 s ago, or no room for its context).
  bool admit(const Notification& notification);

  Clock& clock_;
  Poster post_;
  // Lock order: the recent table before the registry.
  std::mutex recent_m_;
  RecentNotifications recent_;
  std::mutex registry_m_;
  std::unordered_map<std::string, RegistryEntry> registry_;
};

// The icon a notification without one gets from its context: a calendar
// event's badged icon, or the first usable application of a Lists context.
std::optional<NotificationIcon> icon_from_context(
    const std::optional<NotificationContext>& context);

}  // namespace velmor::notification
