/*
 * Carries the user's answer to a notification back to the card it came from. connect_notifications
 * installs one callback per kind of answer, and each leads to on_notification_answer, which takes
 * the pending notification for the key and passes on the key found there. Dropped notifications
 * take a shorter path straight to their own handler.
 */
#include "app/cards/notification_answers.hpp"

#include "app/cards/card_answers.hpp"
#include "app/recording.hpp"
#include "context/embedded_data.hpp"
#include "util/log.hpp"

namespace velmor::app {

namespace {

using notification::NotificationAnswer;

// The slots outlive the application: a callback must not keep it alive
// after it has shut down, so it holds the application weakly.
notification::KeyCallback answer_callback(const framework::AppHandle& app,
                                          NotificationAnswer answer) {
  return [weak = framework::WeakAppHandle(app), answer](std::string key) {
    on_notification_answer(weak.lock(), std::move(key), answer);
  };
}

}  // namespace

void on_notification_answer(const framework::AppHandle& app, std::string key,
                            NotificationAnswer answer) {
  // The entry is taken and logged before the application is checked, so this happens even for an
  // answer that arrives after shutdown.
  notification::PendingNotification pending = notification::take_pending_notification(key);
  log::info("velmor_desktop::prompt", "notification_answer",
            {log::f("key", pending.key), log::f("answer", static_cast<int>(answer))});
  // The handle is null when the weak handle in the callback could no longer be locked.
  if (!app) return;
  handle_card_notification_answer(app, answer, pending.key);
}

void connect_notifications(const framework::AppHandle& app) {
  notification::set_own_notification_icon(std::string(context::embedded::icon_png_128()));
  notification::set_primary_callback(answer_callback(app, NotificationAnswer::Primary));
  notification::set_body_callback(answer_callback(app, NotificationAnswer::Body));
  notification::set_closed_callback(answer_callback(app, NotificationAnswer::Closed));
  notification::set_timeout_callback(answer_callback(app, NotificationAnswer::TimedOut));
  notification::set_secondary_callback(answer_callback(app, NotificationAnswer::Secondary));
  // A dropped popup carries no answer, so its key goes on as received, without taking a pending
  // entry.
  notification::set_dropped_callback([weak = framework::WeakAppHandle(app)](std::string key) {
    if (auto live = weak.lock()) handle_dropped_card_notification(live, key);
  });
  // RecordingNeighbours is optional state; without it no popup-closing hook is installed.
  if (auto* neighbours = app.try_state<RecordingNeighbours>()) {
    neighbours->install([](RecordingNeighbours::Parts& parts) {
      parts.close_popups = [] { notification::post_to_notification_thread(std::nullopt); };
    });
  }
}

}  // namespace velmor::app
