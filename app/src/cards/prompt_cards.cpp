/*
 * Turns prompt cards into popups and keeps the latest one as the pending card. A card gets its
 * number from a shared counter, card_notification picks the texts, buttons and timeout for its
 * kind, and post_prompt_card stores the card before showing the popup. The number travels in the
 * popup's key, and parse_card_key reads it back when a key returns. The pending slot is shared
 * state and is touched only under its lock.
 */
#include "app/cards/prompt_cards.hpp"

#include <charconv>
#include <limits>

#include "app/stages.hpp"
#include "app/ui_text.hpp"
#include "util/panic.hpp"
#include "util/utf8.hpp"

namespace velmor::app {

namespace {

using notification::IconSource;
using notification::Notification;
using notification::NotificationIcon;
using notification::SecondaryAction;

constexpr std::chrono::seconds kSoonCountdown{60};
constexpr std::chrono::seconds kStartCountdown{30};
constexpr std::chrono::seconds kUpdateCountdown{60};
constexpr std::chrono::seconds kUpdateInfoCountdown{20};
constexpr std::string_view kOwnAppId = "app.velmor.desktop";

// Holds no state, so post_prompt_card can use a temporary one when the application manages no
// CardPopups.
class FacadeCardPopups final : public CardPopups {
 public:
  void show(Notification popup, bool close_others_first) override {
    notification::spawn_notification_worker(std::move(popup), close_others_first);
  }
};

// A stage window fills a screen; no card may cover it. A stage lock abandoned
// by a failed thread lets the card through.
bool stage_window_open(const framework::AppHandle& app) {
  auto* stages = app.try_state<Stages>();
  if (!stages) return false;
  auto windows = stages->stage_windows.lock();
  return !windows.poisoned() && !windows->empty();
}

std::string text(const PromptCard& card, std::string_view key) {
  return std::string(ui_text(card.lang, key));
}

void fill_soon(const PromptCard& card, Notification& n) {
  // A count of 0 is shown as 1, so the text never announces zero.
  n.title = fill_text_template(
      text(card, "card_soon"),
      {{"title", card.subject.value_or("")}, {"n", std::to_string(card.n == 0 ? 1 : card.n)}});
  n.body = card.app_name.empty()
               ? text(card, "card_soonBodyNoApp")
               : fill_text_template(text(card, "card_soonBody"), {{"app", card.app_name}});
  n.primary_label = text(card, "card_join");
  // The second button exists only when the card brings preparation text.
  if (card.prep) {
    n.secondary = SecondaryAction{NotificationIcon::symbol("sparkles"), card.prep->text,
                                  text(card, "card_prepare")};
  }
  n.timeout = kSoonCountdown;
  n.symbol = "video";
}

void fill_start(const PromptCard& card, Notification& n) {
  // A card without a subject uses a different text; the title is still supplied, as an empty
  // value, in case that text has the placeholder.
  n.title = card.subject
                ? fill_text_template(
                      text(card, "card_startT"),
                      {{"title", *card.subject}, {"app", card_display_name(card.app_name)}})
                : fill_text_template(text(card, "card_start"),
                                     {{"title", ""}, {"app", card_display_name(card.app_name)}});
  // The order decides the second button: a card that has a meeting URL and also lacks access
  // offers the bot, not the access request.
  if (card.meeting_url) {
    n.body = text(card, "card_body");
    n.secondary = SecondaryAction{NotificationIcon::app(std::string(kOwnAppId)),
                                  text(card, "card_sendBotTip"), text(card, "card_sendBot")};
  } else if (card.access_missing) {
    n.body = text(card, "card_bodyAccess");
    n.secondary =
        SecondaryAction{NotificationIcon::symbol("lock.open"), "", text(card, "card_askAccess")};
  } else {
    n.body = text(card, "card_body");
  }
  n.primary_label = text(card, "card_go");
  n.timeout = kStartCountdown;
  n.symbol = "square.and.pencil";
  // Only an app id with a dot, such as "com.example.talk", gets a badged app icon. Other ids leave
  // the icon as Notification sets it by default.
  if (card.app_id.find('.') != std::string::npos) {
    n.icon = NotificationIcon::badged(IconSource::app(card.app_id), IconSource::default_icon());
  }
}

void fill_end(const PromptCard& card, Notification& n) {
  n.title = text(card, "card_end");
  // The same number fills the text and sets the timeout below, so the two agree: with n = 15 the
  // body says 15 and the popup's timeout is 15 seconds.
  const std::string seconds = std::to_string(card.n);
  n.body = card.app_name.empty()
               ? fill_text_template(text(card, "card_endBodyNoApp"), {{"n", seconds}})
               : fill_text_template(text(card, "card_endBody"),
                                    {{"app", card.app_name}, {"n", seconds}});
  n.primary_label = text(card, "card_finish");
  n.timeout = std::chrono::seconds(card.n);
  n.symbol = "stop.fill";
  n.primary_red = true;
}

void fill_update(const PromptCard& card, Notification& n) {
  n.title = fill_text_template(text(card, "card_upd"), {{"version", card.subject.value_or("")}});
  n.body = text(card, "card_updBody");
  n.primary_label = text(card, "card_updGo");
  n.timeout = kUpdateCountdown;
  n.symbol = "arrow.down.circle";
}

void fill_update_info(const PromptCard& card, Notification& n) {
  // For this kind app_name holds a state word instead of an application. Exactly "failed" selects
  // the failure text; any other word means up to date, with the subject as version.
  if (card.app_name == "failed") {
    n.title = text(card, "card_updFailed");
    n.body = text(card, "card_updFailedBody");
  } else {
    n.title = text(card, "card_updLatest");
    n.body = fill_text_template(text(card, "card_updLatestBody"),
                                {{"version", card.subject.value_or("")}});
  }
  n.primary_label = text(card, "card_ok");
  n.timeout = kUpdateInfoCountdown;
}

}  // namespace

// Replaces every "{name}" with its value, one pair after another, and wraps each value with
// bidi_isolate so that its writing direction does not disturb the text around it. A placeholder
// without a pair stays in the text.
std::string fill_text_template(std::string text,
                               const std::vector<std::pair<std::string_view, std::string>>& pairs) {
  for (const auto& [name, value] : pairs) {
    const std::string pattern = "{" + std::string(name) + "}";
    const std::string isolated = bidi_isolate(value);
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
      out.append(text, from, at - from);
      out += isolated;
      // The search goes on behind the placeholder in the old text, not in the output, so a value
      // that contains its own placeholder is not expanded again and the loop ends.
      from = at + pattern.size();
    }
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

std::string card_display_name(std::string_view app_name) {
  // Only a dotted name without spaces is taken for an identifier and cut to its last part:
  // "com.example.Talk" becomes "Talk", while "Talk 2.0" and "Talk" stay whole.
  if (app_name.find('.') == std::string_view::npos || app_name.find(' ') != std::string_view::npos)
    return std::string(app_name);
  return std::string(app_name.substr(app_name.rfind('.') + 1));
}

std::string card_key(uint64_t number) {
  return std::string(kCardKeyPrefix) + std::to_string(number);
}

// Inverse of card_key. Anything but the prefix followed by a decimal number that fits 64 bits
// gives nullopt, so keys of other notifications are told apart from cards.
std::optional<uint64_t> parse_card_key(std::string_view key) {
  if (key.size() <= kCardKeyPrefix.size() || !key.starts_with(kCardKeyPrefix)) return std::nullopt;
  std::string_view rest = key.substr(kCardKeyPrefix.size());
  // One leading plus is accepted: after the prefix "+7" reads as 7, but "++7" fails in the digit
  // check below.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t number = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  // Digits alone can still overflow: 18446744073709551615 is read, one more is out of range and
  // gives nullopt.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return number;
}

Notification card_notification(const PromptCard& card) {
  Notification n;
  if (card.kind == "soon") {
    fill_soon(card, n);
  } else if (card.kind == "start") {
    fill_start(card, n);
  } else if (card.kind == "end") {
    fill_end(card, n);
  } else if (card.kind == "update") {
    fill_update(card, n);
  } else {
    // Every kind not named above ends here, "update_info" among them, so a new kind needs its own
    // branch.
    fill_update_info(card, n);
  }
  n.key = card_key(card.number);
  return n;
}

uint64_t next_card_number(AppState& state) {
  // fetch_add returns the value before the increment, so adding 1 gives the new count. Being
  // atomic, it hands different numbers to threads that post at the same time.
  return state.card_counter.fetch_add(1) + 1;
}

void post_prompt_card(const framework::AppHandle& app, PromptCard card) {
  // The card is discarded, not queued, and the pending card stays as it was.
  if (stage_window_open(app)) return;
  // The popup must be built first, because the card is moved into the pending slot below.
  Notification popup = card_notification(card);
  bool replaced = false;
  {
    auto pending = lock_part(app.state<AppState>().pending_card, "pending card");
    // Read before the slot is overwritten: it tells the popup side whether an earlier card was
    // pending and its popup should close first. The lock is released at the end of this block, so
    // showing the popup does not hold it.
    replaced = pending->has_value();
    *pending = std::move(card);
  }
  auto* popups = app.try_state<CardPopups>();
  if (popups) {
    popups->show(std::move(popup), replaced);
  } else {
    FacadeCardPopups().show(std::move(popup), replaced);
  }
}

void post_start_card(const framework::AppHandle& app, std::string app_id, std::string app_name,
                     std::optional<std::string> title, std::optional<std::string> meeting_url,
                     bool access_missing, const system::EnvLookup& env) {
  AppState& state = app.state<AppState>();
  PromptCard card;
  card.app_id = std::move(app_id);
  card.app_name = std::move(app_name);
  card.lang = current_language(state, env);
  card.subject = std::move(title);
  card.meeting_url = std::move(meeting_url);
  card.kind = "start";
  // The number is used up even when post_prompt_card then discards the card, so numbers can have
  // gaps.
  card.number = next_card_number(state);
  card.access_missing = access_missing;
  post_prompt_card(app, std::move(card));
}

std::optional<PromptCard> pending_card(AppState& state) {
  // Returns a copy made while the lock is held; later changes to the slot do not reach the caller.
  return *lock_part(state.pending_card, "pending card");
}

}  // namespace velmor::app
