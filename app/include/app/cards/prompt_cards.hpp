// Prompt cards: the program's own pop-ups that ask the user about a meeting
// or an update. A card becomes the one pending card; only an answer that
// carries its number is acted on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/prompt_card.hpp"
#include "app/state.hpp"
#include "framework/app.hpp"
#include "notification/notification.hpp"
#include "system/environment.hpp"

namespace velmor::app {

inline constexpr std::string_view kCardKeyPrefix = "velmor-card-";

// Where a card's pop-up goes. Unless one is managed, a card goes to the
// notification facade on a worker thread of its own; tests manage a sink
// that records it.
class CardPopups {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::prompt::CardPopups";
  virtual ~CardPopups() = default;
  // Shows the pop-up without waiting; with `close_others_first` every shown
  // pop-up closes (without answers) before it opens.
  virtual void show(notification::Notification popup, bool close_others_first) = 0;
};

// Replaces, for each (name, value) pair in order, every "{name}" in the text
// by the value; a later pair also works on what earlier values brought in.
// Every value is set in isolated and without its bidirectional controls
// (bidi_isolate): the values are names, titles and versions from outside,
// which must neither reorder the card's own words nor read reversed
// themselves.
std::string fill_text_template(std::string text,
                               const std::vector<std::pair<std::string_view, std::string>>& pairs);

// The name a "start" card shows for an application: a reverse-domain
// identifier (a '.' and no blank) shows only what follows its last '.'.
std::string card_display_name(std::string_view app_name);

// "velmor-card-<number>".
std::string card_key(uint64_t number);
// The card number of a pop-up key, or nothing for any other key: the prefix,
// then an optional '+' and decimal digits only, within 64 bits.
std::optional<uint64_t> parse_card_key(std::string_view key);

// The pop-up that shows a card, from the card table.
notification::Notification card_notification(const PromptCard& card);

// Takes the next card number (the first card is number 1).
uint64_t next_card_number(AppState& state);

// Shows the card and makes it the pending card, unless a stage window is
// open: then nothing is shown and the pending card stays. Callable from any
// thread; returns without waiting for the pop-up.
void post_prompt_card(const framework::AppHandle& app, PromptCard card);

// Posts a "start" card with the next number in the current language.
void post_start_card(const framework::AppHandle& app, std::string app_id, std::string app_name,
                     std::optional<std::string> title, std::optional<std::string> meeting_url,
                     bool access_missing, const system::EnvLookup& env = system::process_env);

// A copy of the pending card, if any.
std::optional<PromptCard> pending_card(AppState& state);

}  // namespace velmor::app
