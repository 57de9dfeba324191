// What the user's answer to a prompt card does. An answer is acted on only
// when it carries the number of the card still pending; it takes that card
// away whatever the action.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/app.hpp"
#include "notification/notification.hpp"
#include "system/environment.hpp"
#include "util/clock.hpp"

namespace velmor::app {

// Notification UI thread: for a card key, hands the card number and the
// answer to the main thread; any other key is ignored. Never waits.
void handle_card_notification_answer(const framework::AppHandle& app,
                                     notification::NotificationAnswer answer, std::string_view key);

// Main thread: takes the pending card when its number is `number` and acts
// on the answer by the card's kind.
void handle_card_answer(const framework::AppHandle& app, uint64_t number,
                        notification::NotificationAnswer answer, Clock& clock = system_clock(),
                        const system::EnvLookup& env = system::process_env);

// A card's pop-up that was never shown or left the screen without an
// answer: the card stops being pending, so later cards are not held back.
void handle_dropped_card_notification(const framework::AppHandle& app, std::string_view key);
void forget_dropped_card(const framework::AppHandle& app, uint64_t number);

}  // namespace velmor::app
