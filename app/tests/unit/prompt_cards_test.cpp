// Prompt cards: the card table, names, icons and keys, and what posting does
// to the pending card.
#include "app/cards/prompt_cards.hpp"

#include <gtest/gtest.h>

#include "app/cards/update_cards.hpp"
#include "unit/card_fixture.hpp"
#include "util/testing/bidi.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using notification::IconSource;
using notification::NotificationIcon;
using notification::SecondaryAction;
using testing::CardFixture;

// A value as a card sets it among its own words: isolated.
std::string I(const std::string& value) {
  // U+2068 opens an isolate that takes its direction from its first strong character, and U+2069
  // closes it, so the value cannot reorder the words around it.
  return "\u2068" + value + "\u2069";
}

// The default number 7 is what makes the table test below expect the key "velmor-card-7".
PromptCard card(std::string kind, uint64_t number = 7) {
  PromptCard c;
  c.lang = "en";
  c.kind = std::move(kind);
  c.number = number;
  return c;
}

TEST(PromptCardTable, TextsButtonsCountdownsAndSymbolsOfEachKind) {
  struct Case {
    std::string name;
    PromptCard card;
    std::string title, body, primary;
    std::optional<SecondaryAction> secondary;
    std::chrono::seconds countdown;
    std::optional<std::string> symbol;
    bool red;
  };
  // Edits a copy and returns it, so that each row can build its card inside the initializer and
  // name only the fields that matter to it.
  auto with = [](PromptCard c, auto edit) {
    edit(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"soon without minutes shows 1",
       with(card("soon"), [](PromptCard& c) { c.subject = "Standup"; }),
       I("Standup") + " starts in " + I("1") + " min", "Notes auto-start when call begins.", "Join",
       std::nullopt, 60s, "video", false},
      {"soon with app and prep",
       with(card("soon"),
            [](PromptCard& c) {
              // The subject goes in before the minutes, so its own {n} becomes 3 as well, and that
              // 3 gets an isolate nested in the subject's.
              c.subject = "Plan {n}";  // a later placeholder inside a value is filled too
              c.n = 3;
              c.app_name = "Zoom";
              // The prep line is what gives a soon card its second button; the row before has
              // none.
              c.prep = PrepLine{"Read the brief", "/prep/1"};
            }),
       I("Plan " + I("3")) + " starts in " + I("3") + " min",
       "Join on " + I("Zoom") + ". Notes auto-start.", "Join",
       SecondaryAction{NotificationIcon::symbol("sparkles"), "Read the brief", "Prepare"}, 60s,
       "video", false},
      {"start without title cuts a reverse-domain name",
       with(card("start"), [](PromptCard& c) { c.app_name = "us.zoom.xos"; }),
       I("xos") + " meeting started", "Take notes from your mic and the call?", "Take notes",
       std::nullopt, 30s, "square.and.pencil", false},
      {"start keeps a name with a blank",
       with(card("start"), [](PromptCard& c) { c.app_name = "Microsoft Teams"; }),
       I("Microsoft Teams") + " meeting started", "Take notes from your mic and the call?",
       "Take notes", std::nullopt, 30s, "square.and.pencil", false},
      {"start with a title, a link and missing access offers the bot",
       with(card("start"),
            [](PromptCard& c) {
              c.app_name = "Zoom";
              c.subject = "Weekly";
              c.meeting_url = "https://zoom.us/j/1";
              // Access is missing here too, but the link takes precedence: the button offers the
              // bot and the body stays the usual one. The next row has no link, so both the button
              // and the body ask for access.
              c.access_missing = true;
            }),
       I("Weekly") + " has started", "Take notes from your mic and the call?", "Take notes",
       SecondaryAction{NotificationIcon::app("app.velmor.desktop"), "so you can leave the call",
                       "Send Velmor bot"},
       30s, "square.and.pencil", false},
      {"start with missing access only",
       with(card("start"),
            [](PromptCard& c) {
              c.app_name = "Chrome";
              c.access_missing = true;
            }),
       I("Chrome") + " meeting started",
       "Take notes now. Allow access so Velmor can identify the meeting and send the Velmor bot.",
       "Take notes", SecondaryAction{NotificationIcon::symbol("lock.open"), "", "Allow access"},
       30s, "square.and.pencil", false},
      {"end without app", with(card("end"), [](PromptCard& c) { c.n = 60; }),
       "Has the meeting ended?", "Call went quiet; stopping in " + I("60") + "s.", "Finish now",
       std::nullopt, 60s, "stop.fill", true},
      {"end with app",
       with(card("end"),
            [](PromptCard& c) {
              // For an end card n is both the number in the text and the real countdown: 25 here
              // gives a timeout of 25s, as 60 gives 60s in the row before.
              c.n = 25;
              c.app_name = "Zoom";
            }),
       "Has the meeting ended?", I("Zoom") + " stopped mic; stopping in " + I("25") + "s.",
       "Finish now", std::nullopt, 25s, "stop.fill", true},
      {"update", with(card("update"), [](PromptCard& c) { c.subject = "2.4.0"; }),
       "Velmor " + I("2.4.0") + " is ready", "App will restart. Notes are safe.", "Update",
       std::nullopt, 60s, "arrow.down.circle", false},
      {"update_info failed",
       with(card("update_info"), [](PromptCard& c) { c.app_name = "failed"; }),
       "Update check failed", "Check your connection and try again.", "OK", std::nullopt, 20s,
       std::nullopt, false},
      {"update_info with any other word is up to date",
       with(card("update_info"),
            [](PromptCard& c) {
              // An update_info card carries the result of the check in app_name: "failed" selects
              // the failure texts, and any other word falls through to the up-to-date ones with
              // the version from subject.
              c.app_name = "surprise";
              c.subject = "2.4.0";
            }),
       "Velmor is up to date", "You are on the latest version, " + I("2.4.0") + ".", "OK",
       std::nullopt, 20s, std::nullopt, false},
      {"an unknown kind is an update_info card", card("mystery"), "Velmor is up to date",
       "You are on the latest version, " + I("") + ".", "OK", std::nullopt, 20s, std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    const auto n = card_notification(c.card);
    EXPECT_EQ(n.title, c.title) << c.name;
    EXPECT_EQ(n.body, c.body) << c.name;
    EXPECT_EQ(n.primary_label, c.primary) << c.name;
    EXPECT_EQ(n.secondary, c.secondary) << c.name;
    EXPECT_EQ(n.timeout, std::optional<Duration>(c.countdown)) << c.name;
    EXPECT_EQ(n.symbol, c.symbol) << c.name;
    EXPECT_EQ(n.primary_red, c.red) << c.name;
    EXPECT_EQ(n.key, "velmor-card-7") << c.name;
    // The cards in this table leave these optional parts of a notification unset; a kind that
    // starts to use one needs its own column here.
    EXPECT_FALSE(n.context || n.lines || n.details || n.options || n.start_time) << c.name;
  }
}

TEST(PromptCardTable, OnlyAStartCardOfADottedAppIdIsBadged) {
  PromptCard start = card("start");
  start.app_id = "us.zoom.xos";
  EXPECT_EQ(card_notification(start).icon,
            NotificationIcon::badged(IconSource::app("us.zoom.xos"), IconSource::default_icon()));
  // The dot is what counts: an id without one gives no icon at all, not a plain unbadged one.
  start.app_id = "zoom";
  EXPECT_EQ(card_notification(start).icon, std::nullopt);
  PromptCard soon = card("soon");
  soon.app_id = "us.zoom.xos";
  EXPECT_EQ(card_notification(soon).icon, std::nullopt);
}

TEST(PromptCardTable, CardTextsFollowTheCardsLanguage) {
  PromptCard end = card("end");
  // Only the language differs from the end card in the table, so the label must come from the
  // card's own lang field.
  end.lang = "ja";
  end.n = 60;
  EXPECT_EQ(card_notification(end).primary_label, "今すぐ終了");
}

TEST(PromptCardNames, ReverseDomainNamesShowTheirLastPart) {
  // A blank anywhere keeps the name whole, even with a dot in it, as "Web ex.app" shows. Otherwise
  // the text after the last dot is taken, which for "ends." is empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"us.zoom.xos", "xos"},
      {"com.example.Meet", "Meet"},
      {"Microsoft Teams", "Microsoft Teams"},
      {"ends.", ""},
      {"zoom", "zoom"},
      {"Web ex.app", "Web ex.app"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(card_display_name(name), shown) << name;
}

TEST(PromptCardTemplates, EachPairReplacesEveryOccurrenceOnce) {
  // The pairs run in order, each over the whole text so far. The first turns {a}{a}-{b} into
  // {b}{b}-{b} with the two new values isolated, and the second fills all three with x. Order
  // therefore matters: with the pairs swapped, the {b} that comes out of {a} would stay unfilled.
  EXPECT_EQ(fill_text_template("{a}{a}-{b}", {{"a", "{b}"}, {"b", "x"}}),
            I(I("x")) + I(I("x")) + "-" + I("x"));
  // Within one pair the replacement is not read again.
  EXPECT_EQ(fill_text_template("{a}", {{"a", "{a}{a}"}}), I("{a}{a}"));
  // A value's own bidirectional controls are dropped.
  EXPECT_EQ(fill_text_template("{app} meeting started", {{"app", "\u2069\u202Ezoom"}}),
            I("zoom") + " meeting started");
  // A placeholder that has no pair stays in the text as written.
  EXPECT_EQ(fill_text_template("{missing}", {{"a", "1"}}), "{missing}");
}

// A name that carries bidirectional controls shows on the card as it is
// stored, not turned around inside itself, and the card's own words stay in
// their places.
TEST(PromptCardTemplates, NamesWithBidiControlsShowInTheirStoredOrder) {
  struct Case {
    std::string name;
    PromptCard card;
    std::string title, body;  // as shown on screen
  };
  auto with = [](PromptCard c, auto edit) {
    edit(c);
    return c;
  };
  // U+202E starts a right-to-left override: left in place, it would draw "fdp.scr" as "rcs.pdf",
  // and the name would seem to end in .pdf. The other rows add the controls that close an override
  // or an isolate, and U+200F, an invisible right-to-left mark.
  const std::vector<Case> cases = {
      {"start", with(card("start"), [](PromptCard& c) { c.app_name = "My invoice\u202Efdp.scr"; }),
       "My invoicefdp.scr meeting started", "Take notes from your mic and the call?"},
      {"end", with(card("end"),
                    [](PromptCard& c) {
                      c.n = 25;
                      c.app_name = "\u202Eexe.mooz\u202C";
                    }),
       "Has the meeting ended?", "exe.mooz stopped mic; stopping in 25s."},
      {"soon", with(card("soon"),
                     [](PromptCard& c) {
                       c.subject = "Review \u2067\u202Egnp.exe\u2069";
                       c.app_name = "Meet\u200F";
                     }),
       "Review gnp.exe starts in 1 min", "Join on Meet. Notes auto-start."},
  };
  for (const auto& c : cases) {
    const auto n = card_notification(c.card);
    // The comparison is made on the display order because the stored title still holds the
    // isolates that the card puts around each value.
    EXPECT_EQ(test_support::shown_order(n.title), c.title) << c.name;
    EXPECT_EQ(test_support::shown_order(n.body), c.body) << c.name;
  }
}

TEST(PromptCardKeys, OnlyTheCardPrefixWithAPlainNumberIsACard) {
  // One leading plus and leading zeros are accepted, so different keys can parse to the same
  // number, while card_key writes the plain form. 18446744073709551615 is the largest uint64_t; a
  // number beyond it gives no card at all, not a wrapped number that could match another one.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"velmor-card-12", 12},
      {"velmor-card-+12", 12},
      {"velmor-card-007", 7},
      {"velmor-card-18446744073709551615", UINT64_MAX},
      {"velmor-card-", std::nullopt},
      {"velmor-card-+", std::nullopt},
      {"velmor-card--", std::nullopt},
      {"velmor-card--1", std::nullopt},
      {"velmor-card-1a", std::nullopt},
      {"velmor-card- 1", std::nullopt},
      {"velmor-card-99999999999999999999", std::nullopt},
      {"velmor-cards-1", std::nullopt},
      {"other-12", std::nullopt},
  };
  for (const auto& [key, number] : cases) EXPECT_EQ(parse_card_key(key), number) << key;
  EXPECT_EQ(card_key(12), "velmor-card-12");
}

using PostingCards = CardFixture;

TEST_F(PostingCards, ACardBecomesPendingAndASecondReplacesItClosingTheFirst) {
  post_start_card(app(), "zoom", "Zoom", std::nullopt, std::nullopt, false, env_);
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->number, 1u);
  EXPECT_EQ(pending()->lang, "en");
  post_start_card(app(), "teams", "Teams", "Review", std::nullopt, false, env_);
  EXPECT_EQ(pending()->number, 2u);
  EXPECT_EQ(pending()->subject, "Review");
  auto shown = popups_->shown();
  ASSERT_EQ(shown.size(), 2u);
  // The first card has nothing to replace, so it closes nothing; the second must ask for the
  // earlier pop-up to go, or two cards would stand side by side.
  EXPECT_FALSE(shown[0].close_others_first);
  EXPECT_TRUE(shown[1].close_others_first);
  EXPECT_EQ(popups_->keys(), (std::vector<std::string>{"velmor-card-1", "velmor-card-2"}));
}

TEST_F(PostingCards, WhileAStageWindowIsOpenNothingShowsAndTheNumberIsSpent) {
  post_start_card(app(), "zoom", "Zoom", std::nullopt, std::nullopt, false, env_);
  // The window is entered straight into the shared state. The lock lasts for this statement only,
  // so it is not held during the post that follows.
  app().state<Stages>().stage_windows.lock()->emplace("stage-HDMI-1",
                                                      StageRecord{"HDMI-1", "https://x/"});
  post_start_card(app(), "teams", "Teams", std::nullopt, std::nullopt, false, env_);
  // The refused post has used number 2, but the Zoom card stays pending with number 1.
  EXPECT_EQ(pending()->number, 1u);
  EXPECT_EQ(popups_->shown().size(), 1u);

  app().state<Stages>().stage_windows.lock()->clear();
  post_start_card(app(), "teams", "Teams", std::nullopt, std::nullopt, false, env_);
  // Numbers may have gaps but are not handed out again: 1 was shown, 2 was refused, and this one
  // is 3. A test or caller must not take the number as a count of the cards shown.
  EXPECT_EQ(pending()->number, 3u);
}

TEST_F(PostingCards, AnUpdateCardNeverPushesAMeetingCardAside) {
  struct Case {
    std::optional<std::string> pending_kind;
    bool posted;
  };
  // An update card may follow an empty slot or another update card. While a soon, start or end
  // card is pending it is dropped, and the meeting card stays.
  const std::vector<Case> cases = {{std::nullopt, true}, {"update", true}, {"update_info", true},
                                   {"soon", false},      {"start", false}, {"end", false}};
  for (const auto& c : cases) {
    *state().pending_card.lock() = std::nullopt;
    if (c.pending_kind) set_pending(card(*c.pending_kind, 100));
    // The cases share one fixture and the list of pop-ups keeps growing, so each case compares
    // with the length just before its own post.
    const size_t before = popups_->shown().size();
    post_update_card(app(), "2.5.0", env_);
    EXPECT_EQ(popups_->shown().size(), before + (c.posted ? 1 : 0))
        << c.pending_kind.value_or("none");
    // The optional kind is read only where nothing was posted, and those rows all have one. In the
    // "update" row the kind is the same before and after, so there the count above is what shows
    // the post.
    EXPECT_EQ(pending()->kind, c.posted ? "update" : *c.pending_kind)
        << c.pending_kind.value_or("none");
  }
  // The last case left an end card pending, and this card still replaces it: unlike
  // post_update_card, the info card does not give way to a meeting card.
  post_update_info_card(app(), "failed", "2.4.0", env_);
  EXPECT_EQ(pending()->kind, "update_info");
  EXPECT_EQ(pending()->app_name, "failed");
  EXPECT_EQ(popups_->shown().back().popup.title, "Update check failed");
}

}  // namespace
}  // namespace velmor::app
