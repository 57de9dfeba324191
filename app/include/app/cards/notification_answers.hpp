// How the user's answers to the program's pop-ups reach the application.
#pragma once

#include <string>

#include "framework/app.hpp"
#include "notification/notification.hpp"

namespace velmor::app {

// The body of the five answer callbacks: takes the pop-up's kept context and
// hands the key and the answer on. Runs on the notification UI thread; it
// never waits for that thread and never fails.
void on_notification_answer(const framework::AppHandle& app, std::string key,
                            notification::NotificationAnswer answer);

// Setup step: fills the answer callback slots (primary, body, closed, timed
// out, secondary, in that order) with callbacks that call
// on_notification_answer, hands the pop-ups the program's icon, and lets a
// recording close every pop-up.
void connect_notifications(const framework::AppHandle& app);

}  // namespace velmor::app
