/*
 * Posts the cards about application updates through the shared prompt card path. Both entry points
 * fill a card in post_update_kind, which numbers it and hands it to post_prompt_card, with the
 * version as its subject.
 */
#include "app/cards/update_cards.hpp"

#include "app/cards/prompt_cards.hpp"
#include "app/ui_text.hpp"

namespace velmor::app {

namespace {

void post_update_kind(const framework::AppHandle& app, std::string kind, std::string app_name,
                      std::string version, const system::EnvLookup& env) {
  AppState& state = app.state<AppState>();
  PromptCard card;
  card.app_name = std::move(app_name);
  card.lang = current_language(state, env);
  card.subject = std::move(version);
  card.kind = std::move(kind);
  card.number = next_card_number(state);
  post_prompt_card(app, std::move(card));
}

}  // namespace

void post_update_card(const framework::AppHandle& app, std::string version,
                      const system::EnvLookup& env) {
  // An update offer gives way to a pending card of another kind, such as "start", but replaces an
  // earlier update card.
  if (auto pending = pending_card(app.state<AppState>());
      pending && pending->kind != "update" && pending->kind != "update_info") {
    return;
  }
  post_update_kind(app, "update", "", std::move(version), env);
}

void post_update_info_card(const framework::AppHandle& app, std::string state_word,
                           std::string version, const system::EnvLookup& env) {
  // Posted whatever card is pending. The state word travels in app_name, where the card text looks
  // for "failed".
  post_update_kind(app, "update_info", std::move(state_word), std::move(version), env);
}

}  // namespace velmor::app
