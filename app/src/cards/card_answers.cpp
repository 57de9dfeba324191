/*
 * Turns the user's answer to a card notification into an action. The card number is parsed from
 * the notification's key, the work moves to the main thread, the pending card is taken out of
 * AppState, and the function for its kind acts on the answer. Taking the card out makes an answer
 * count once, and an answer to a card since replaced does nothing. A dropped notification takes
 * the same way but only clears the card.
 */
#include "app/cards/card_answers.hpp"

#include "app/actions/page_actions.hpp"
#include "app/agenda_state.hpp"
#include "app/cards/prompt_cards.hpp"
#include "app/cards/update_cards.hpp"
#include "app/detect/detect_state.hpp"
#include "app/state.hpp"

namespace velmor::app {

namespace {

using notification::NotificationAnswer;

constexpr std::string_view kEndAction = "end";

// Takes the pending card when it is card `number`.
std::optional<PromptCard> take_pending_card(AppState& state, uint64_t number) {
  // The lock covers both the comparison and the taking, so a card replaced in between cannot be
  // taken by mistake.
  auto pending = lock_part(state.pending_card, "pending card");
  if (!*pending || (*pending)->number != number) return std::nullopt;
  // exchange leaves the slot empty. Moving the value out alone would leave an engaged optional
  // with a hollow card in it.
  return std::exchange(*pending, std::nullopt);
}

void join(const framework::AppHandle& app, const PromptCard& card, Clock& clock) {
  // A card without an event has nothing to join, and the answer is then used up without effect.
  if (card.event_id) join_agenda_event(app, *card.event_id, /*remember=*/true, clock.now());
}

// The user wants to go on recording: no end card for a while.
void keep(const framework::AppHandle& app, Clock& clock) {
  auto* detect = app.try_state<DetectState>();
  if (!detect) return;
  // meeting_end_prompt_thread tests this quiet time before it posts an end card. The lock lasts
  // for this statement only.
  lock_detect_state(*detect)->end_prompt_quiet_until = clock.now() + END_PROMPT_QUIET_SECS;
}

// The time-out of an "end" card ends only a recording older than the
// card's countdown.
void end_if_old_enough(const framework::AppHandle& app, const PromptCard& card, Clock& clock) {
  // Stays 0 when nothing is being recorded, so a card with a countdown then ends nothing.
  uint64_t elapsed_ms = 0;
  {
    auto recording = lock_part(app.state<AppState>().recording, "recording");
    if (*recording) elapsed_ms = elapsed_ms_since_start(**recording, clock);
  }
  // The card counts in seconds: with n = 60 the bound is 60000 ms, so a recording of 45 seconds
  // goes on and one of 60 seconds ends. The recording lock has been released by now.
  if (elapsed_ms >= uint64_t{card.n} * 1000) send_page_action(app, kEndAction, clock);
}

void act_on_soon(const framework::AppHandle& app, const PromptCard& card, NotificationAnswer answer,
                 Clock& clock, const system::EnvLookup& env) {
  switch (answer) {
    case NotificationAnswer::Primary:
    case NotificationAnswer::Body:
      join(app, card, clock);
      return;
    case NotificationAnswer::Secondary:
      if (card.prep) open_platform_path(app, card.prep->url, env);
      return;
    case NotificationAnswer::Closed:
    case NotificationAnswer::TimedOut:
      return;
  }
}

void act_on_start(const framework::AppHandle& app, const PromptCard& card,
                  NotificationAnswer answer, Clock& clock, const system::EnvLookup& env) {
  switch (answer) {
    case NotificationAnswer::Primary:
    case NotificationAnswer::Body:
      start_taking_notes(app, card.subject, env);
      return;
    case NotificationAnswer::Closed:
      snooze_meeting_app(app, card.app_id, clock);
      return;
    case NotificationAnswer::Secondary:
      // Asking for the accessibility permission has nothing to ask on this
      // platform, where it is always granted.
      if (card.access_missing || !card.meeting_url) return;
      // Snoozed as if the card had been closed, so that the start prompt does not offer a card for
      // the same application while the bot is being invited.
      snooze_meeting_app(app, card.app_id, clock);
      invite_bot_to_meeting(app, *card.meeting_url, card.subject, env);
      return;
    case NotificationAnswer::TimedOut:
      return;
  }
}

void act_on_end(const framework::AppHandle& app, const PromptCard& card, NotificationAnswer answer,
                Clock& clock) {
  switch (answer) {
    case NotificationAnswer::Primary:
      send_page_action(app, kEndAction, clock);
      return;
    case NotificationAnswer::Body:
    case NotificationAnswer::Closed:
      keep(app, clock);
      return;
    case NotificationAnswer::TimedOut:
      end_if_old_enough(app, card, clock);
      return;
    case NotificationAnswer::Secondary:
      return;
  }
}

void act_on_update(const framework::AppHandle& app, const PromptCard& card,
                   NotificationAnswer answer) {
  // The actions may not be registered; the answer is then dropped, though the card is already
  // taken.
  auto* update = app.try_state<UpdateCardActions>();
  if (!update) return;
  switch (answer) {
    case NotificationAnswer::Primary:
    case NotificationAnswer::Body:
      update->install_update_now(app);
      return;
    case NotificationAnswer::Closed:
      // The subject tells defer_update what to put off, so a card without one defers nothing.
      if (card.subject) update->defer_update(app, *card.subject);
      return;
    case NotificationAnswer::TimedOut:
    case NotificationAnswer::Secondary:
      return;
  }
}

}  // namespace

void handle_card_notification_answer(const framework::AppHandle& app, NotificationAnswer answer,
                                     std::string_view key) {
  auto number = parse_card_key(key);
  if (!number) return;
  // The number is captured by value because the key is only a view, which need not last until the
  // main thread runs this. The weak handle lets the application end in the meantime.
  app.run_on_main_thread([weak = framework::WeakAppHandle(app), number = *number, answer] {
    const framework::AppHandle live = weak.lock();
    // handle_card_answer fetches AppState without testing for it, so its presence is checked here.
    if (live && live.try_state<AppState>()) handle_card_answer(live, number, answer);
  });
}

void handle_card_answer(const framework::AppHandle& app, uint64_t number, NotificationAnswer answer,
                        Clock& clock, const system::EnvLookup& env) {
  // Taken before the kind is looked at, so a card of an unknown kind is used up as well.
  auto card = take_pending_card(app.state<AppState>(), number);
  if (!card) return;
  if (card->kind == "soon") {
    act_on_soon(app, *card, answer, clock, env);
  } else if (card->kind == "start") {
    act_on_start(app, *card, answer, clock, env);
  } else if (card->kind == "end") {
    act_on_end(app, *card, answer, clock);
  } else if (card->kind == "update") {
    act_on_update(app, *card, answer);
  }
}

void handle_dropped_card_notification(const framework::AppHandle& app, std::string_view key) {
  auto number = parse_card_key(key);
  if (!number) return;
  app.run_on_main_thread([weak = framework::WeakAppHandle(app), number = *number] {
    const framework::AppHandle live = weak.lock();
    if (live && live.try_state<AppState>()) forget_dropped_card(live, number);
  });
}

// Clears the pending card only if it still has this number; a newer card stays and can be
// answered.
void forget_dropped_card(const framework::AppHandle& app, uint64_t number) {
  (void)take_pending_card(app.state<AppState>(), number);
}

}  // namespace velmor::app
