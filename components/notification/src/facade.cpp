/*
 * Decides whether a notification becomes a pop-up and remembers the context of each keyed one it
 * lets through. A worker thread runs `worker`, which posts the close-all order if asked, fills in
 * a missing icon, and puts keyed notifications through `admit` before posting them. `admit` works
 * on two tables, one for recent showings and one for contexts, and `take_pending` later removes a
 * context from the second. The free functions at the end run the same steps on one facade and one
 * set of workers shared by the whole process.
 */
#include "facade.hpp"

#include <algorithm>
#include <cstdlib>

#include "util/ascii.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace velmor::notification {

namespace {

constexpr std::string_view kLogTarget = "notification";

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool is_ascii_letter(char c) {
  return ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z';
}

// An absolute path, a path in the home folder or a Windows path.
bool is_path_like(std::string_view s) {
  if (starts_with(s, "/")) return true;
  if (s.size() >= 2 && (starts_with(s, "~/") || starts_with(s, "~\\") || starts_with(s, "\\\\"))) {
    return true;
  }
  // A drive letter needs a separator after it: "C:\x" is a path, while "C:" alone is taken as an
  // application name.
  return s.size() >= 3 && is_ascii_letter(s[0]) && s[1] == ':' && (s[2] == '/' || s[2] == '\\');
}

// A `then` later than `now` counts as age zero, so no entry has a negative age.
Duration age(Instant now, Instant then) {
  return std::max(now - then, Duration::zero());
}

NotificationFacade& process_facade() {
  // Both tables live as long as the process.
  static auto* facade = new NotificationFacade(system_clock(), post_to_notification_thread);
  return *facade;
}

// How long the process's end waits for workers still handing over a pop-up.
constexpr Duration kExitJoinLimit = std::chrono::seconds(1);

NotificationWorkers& process_workers() {
  // Never destroyed, like the facade: the exit joins the workers instead.
  static auto* workers = [] {
    auto* w = new NotificationWorkers(process_facade());
    // Registered inside the static's initializer, so it happens once, on the first use. Workers
    // still running at the limit are not waited for any longer.
    std::atexit([] { (void)process_workers().join_within(kExitJoinLimit); });
    return w;
  }();
  return *workers;
}

}  // namespace

std::optional<NotificationIcon> icon_from_context(
    const std::optional<NotificationContext>& context) {
  if (!context) return std::nullopt;
  switch (context->kind) {
    case NotificationContext::Kind::Text:
      return std::nullopt;
    case NotificationContext::Kind::CalendarEvent:
      return NotificationIcon::badged(IconSource::default_icon(), IconSource::calendar());
    case NotificationContext::Kind::Lists:
      for (const auto& app : context->apps) {
        // Process ids and empty names give no icon, so the first other entry decides: "pid:12",
        // "", "zoom" gives the application icon of "zoom".
        if (app.empty() || starts_with(app, "pid:")) continue;
        return is_path_like(app) ? NotificationIcon::file(app) : NotificationIcon::app(app);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

void NotificationFacade::send_notification_request(const Notification& notification) {
  post_(NotificationRequest(notification));
}

void NotificationFacade::worker(Notification notification, bool close_others_first) {
  // Posted before the duplicate check, so the others close even when this notification is then
  // skipped.
  if (close_others_first) post_(std::nullopt);
  if (!notification.icon) notification.icon = icon_from_context(notification.context);
  if (!notification.key) {
    send_notification_request(notification);
    return;
  }
  if (!admit(notification)) {
    // Outside the facade's locks: the application's callback may post.
    invoke_dropped(*notification.key);
    return;
  }
  send_notification_request(notification);
}

// The recent lock is held from the lookup to the insert, so of two workers racing with one key the
// second finds the first one's entry and is skipped.
bool NotificationFacade::admit(const Notification& notification) {
  const std::string& key = *notification.key;
  {
    std::lock_guard recent_lock(recent_m_);
    const Instant first = clock_.now();
    // An age of 59.9 s truncates to 59 and the entry stays; at 60 s it goes.
    std::erase_if(recent_.entries, [&](const auto& entry) {
      return std::chrono::duration_cast<std::chrono::seconds>(age(first, entry.second.shown_at)) >=
             DUPLICATE_WINDOW;
    });
    if (auto it = recent_.entries.find(key); it != recent_.entries.end()) {
      log::info(kLogTarget, "skipping_notification",
                {log::f("key", key), log::f("duration", age(first, it->second.shown_at))});
      // The entry keeps its old time, so repeated skips do not lengthen the window.
      return false;
    }
    {
      std::lock_guard registry_lock(registry_m_);
      const Instant second = clock_.now();
      // Aged entries go before the capacity check, which frees their room for a new key.
      std::erase_if(registry_, [&](const auto& entry) {
        return age(second, entry.second.inserted_at) >= CONTEXT_TTL;
      });
      if (auto it = registry_.find(key); it != registry_.end()) {
        it->second = RegistryEntry{notification.context, second};
      } else if (registry_.size() < REGISTRY_CAPACITY) {
        registry_.emplace(key, RegistryEntry{notification.context, second});
      } else {
        log::warn(kLogTarget, "skipping_notification_context_capacity",
                  {log::f("key", key), log::f("capacity", REGISTRY_CAPACITY)});
        // Leaves before the recent table is written, so a refused key can be tried again at once.
        return false;
      }
    }
    recent_.entries[key] = RecentEntry{recent_.next_seq++, first};
    // The lowest sequence number is the oldest showing: after k0 to k256, k0 goes and may show
    // again within its 60 s.
    while (recent_.entries.size() > RECENT_CAPACITY) {
      auto oldest = std::min_element(
          recent_.entries.begin(), recent_.entries.end(), [](const auto& a, const auto& b) {
            return std::tie(a.second.seq, a.first) < std::tie(b.second.seq, b.first);
          });
      recent_.entries.erase(oldest);
    }
  }
  return true;
}

// Leaves the recent table alone, so a key whose context was taken is still a duplicate within its
// window. Age is not checked here: an expired context can be taken until the next `admit` that
// reaches the registry removes it.
PendingNotification NotificationFacade::take_pending(std::string_view key) {
  PendingNotification out{std::string(key), std::nullopt};
  std::lock_guard lock(registry_m_);
  if (auto it = registry_.find(out.key); it != registry_.end()) {
    out.context = std::move(it->second.context);
    registry_.erase(it);
  }
  return out;
}

size_t NotificationFacade::recent_size() {
  std::lock_guard lock(recent_m_);
  return recent_.entries.size();
}

size_t NotificationFacade::registry_size() {
  std::lock_guard lock(registry_m_);
  return registry_.size();
}

void notification_worker(Notification notification, bool close_others_first) {
  process_facade().worker(std::move(notification), close_others_first);
}

void NotificationWorkers::spawn(Notification notification, bool close_others_first) {
  auto started =
      Thread::spawn({}, [this, notification = std::move(notification), close_others_first](
                            std::stop_token) { facade_.worker(notification, close_others_first); });
  if (!started) panic("failed to spawn thread: " + started.error().text);
  threads_.keep("notification worker", std::move(*started));
}

size_t NotificationWorkers::join_within(Duration limit) {
  return threads_.join_all(limit).size();
}

void spawn_notification_worker(Notification notification, bool close_others_first) {
  process_workers().spawn(std::move(notification), close_others_first);
}

PendingNotification take_pending_notification(std::string_view key) {
  return process_facade().take_pending(key);
}

}  // namespace velmor::notification
