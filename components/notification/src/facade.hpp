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
#include "util/late_threads.hpp"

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

// A facade's workers, each on a thread of its own that this keeps until it
// has ended: those that ended are joined as new ones start, the rest by
// join_within or when this goes.
class NotificationWorkers {
 public:
  explicit NotificationWorkers(NotificationFacade& facade) : facade_(facade) {}

  // Starts a worker and returns at once; a thread that cannot be started is
  // a fatal stop.
  void spawn(Notification notification, bool close_others_first);
  // Waits at most `limit` in all for the workers to end and joins them;
  // answers how many still run.
  size_t join_within(Duration limit);

 private:
  NotificationFacade& facade_;
  LateThreads threads_;
};

// The icon a notification without one gets from its context: a calendar
// event's badged icon, or the first usable application of a Lists context.
std::optional<NotificationIcon> icon_from_context(
    const std::optional<NotificationContext>& context);

}  // namespace velmor::notification
