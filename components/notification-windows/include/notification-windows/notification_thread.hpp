// The notification UI thread, "notification-windows": it owns, paints and
// hit-tests every pop-up. Other threads only hand it requests.
#pragma once

#include <optional>
#include <string>

#include "notification-windows/records.hpp"

namespace velmor::notification {

// Shows a request (replacing the pop-up with its key), or, with nothing,
// closes every pop-up without answers. The first call of the process starts
// the UI thread and returns once it is ready; later calls never wait for it.
void post_to_notification_thread(std::optional<NotificationRequest> request);

// The program's own icon (a PNG), shown on pop-ups that name no other.
// Set once at start-up, before the first post.
void set_own_notification_icon(std::string png);

}  // namespace velmor::notification
