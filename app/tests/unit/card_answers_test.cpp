// What each answer to each kind of card does, and which answers are ignored.
#include "app/cards/card_answers.hpp"

#include <gtest/gtest.h>

#include "app/cards/update_cards.hpp"
#include "unit/card_fixture.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using notification::NotificationAnswer;
using testing::CardFixture;

// Each call is kept as one line of text, the version included, so that CardAnswers can put these
// calls in the same effect list as navigations and snoozes and compare the whole list at once.
class RecordedUpdateActions final : public UpdateCardActions {
 public:
  void install_update_now(const framework::AppHandle&) override { calls.push_back("install"); }
  void defer_update(const framework::AppHandle&, const std::string& version) override {
    calls.push_back("defer " + version);
  }
  std::vector<std::string> calls;
};

// Turns one answer into a list of everything it changed. All rows of a table run on one
// application, so whatever an answer leaves behind has to be read and reset before the next row.
class CardAnswers : public CardFixture {
 protected:
  // The base comes first because it builds the application that app() hands out. The event "ev1"
  // starts 120 s from the virtual now, and the "soon" cards refer to it by that id.
  void SetUp() override {
    CardFixture::SetUp();
    app().manage<UpdateCardActions>(updates_);
    Event event = testing::agenda_event("ev1", clock_.system_now(), 120s, 3600s);
    agenda()->events = {event};
    detect()->active_apps.insert("zoom");
  }

  // Posts `card` as pending card 5, answers it and tells what happened.
  std::vector<std::string> answer(PromptCard card, NotificationAnswer answer) {
    // The card and the answer carry the same number, 5; with different numbers the answer would be
    // ignored and the card would stay pending.
    card.number = 5;
    set_pending(card);
    // Forgets what earlier answers did to the window, so that the navigations read below belong to
    // this answer alone.
    windows_->clear();
    handle_card_answer(app(), 5, answer, clock_, env_);
    EXPECT_FALSE(pending()) << "an answer to the pending card always takes it";
    std::vector<std::string> effects;
    for (const auto& op : windows_->operations()) {
      // Cuts the six characters of "main: ", leaving "navigate " and the address.
      if (op.starts_with("main: navigate ")) effects.push_back(op.substr(6));
    }
    for (const auto& target : opened()) effects.push_back("open " + target);
    launcher_->targets.clear();
    for (const auto& call : updates_->calls) effects.push_back(call);
    updates_->calls.clear();
    // Reading and emptying in one step keeps a snooze out of the next answer's list. Virtual time
    // has not moved since the answer, so the difference is exact: a half-hour snooze reads as
    // 1800.
    auto snoozed = std::exchange(detect()->snoozed_until, {});
    for (const auto& [id, until] : snoozed)
      effects.push_back("snooze " + id + " " + std::to_string((until - clock_.now()) / 1s));
    if (auto quiet = std::exchange(detect()->end_prompt_quiet_until, std::nullopt))
      effects.push_back("quiet " + std::to_string((*quiet - clock_.now()) / 1s));
    if (std::exchange(agenda()->joined_event, std::nullopt)) effects.push_back("remembered");
    // The fixture's list of page actions only grows during a test. After one "end" action the
    // counter is 1, so the next answer reports from index 1 onwards and does not repeat the old
    // action.
    const size_t before = actions_seen_;
    // Expecting 0 turns the main loop for a short fixed time, which delivers an action that was
    // sent and also shows one that should not have been.
    auto sent = actions(0);
    for (size_t i = before; i < sent.size(); ++i) {
      effects.push_back("action " + sent[i]);
      // An "end" action starts a watchdog thread that sleeps on the virtual clock. It has to run
      // out here, because TearDown fails while a thread still waits on that clock. This also
      // clears the recording and moves virtual time by two minutes.
      if (sent[i] == "end") finish_note_end_watchdog();
    }
    actions_seen_ = sent.size();
    return effects;
  }

  std::shared_ptr<RecordedUpdateActions> updates_ = std::make_shared<RecordedUpdateActions>();
  size_t actions_seen_ = 0;
};

PromptCard card_of(std::string kind) {
  PromptCard c;
  c.kind = std::move(kind);
  c.lang = "en";
  return c;
}

TEST_F(CardAnswers, EachKindAndAnswer) {
  // The part shared by all expected new-note addresses; what follows the "#" tells the page
  // whether to record or to invite the bot.
  const std::string note = std::string(testing::kTestPlatform) + "/notes/new?share=private#";
  PromptCard soon = card_of("soon");
  soon.event_id = "ev1";
  // The path is relative; the expected navigation has the platform's address in front of it.
  soon.prep = PrepLine{"Brief", "/prep/ev1"};
  PromptCard soon_bare = card_of("soon");
  PromptCard start = card_of("start");
  start.app_id = "zoom";
  start.subject = "Weekly";
  PromptCard start_bot = start;
  start_bot.meeting_url = "https://zoom.us/j/1";
  // Copied from start_bot, so it has a meeting link as well. Only the missing access differs,
  // which shows that this flag alone keeps the secondary answer from sending the bot.
  PromptCard start_access = start_bot;
  start_access.access_missing = true;
  PromptCard end = card_of("end");
  end.n = 60;
  PromptCard update = card_of("update");
  update.subject = "2.5.0";
  // Without a subject there is no version to put off, so closing this card must not call
  // defer_update.
  PromptCard update_bare = card_of("update");
  PromptCard info = card_of("update_info");

  using A = NotificationAnswer;
  struct Case {
    std::string name;
    PromptCard card;
    A answer;
    std::vector<std::string> effects;
  };
  // The same link that agenda_event gives its events, so the "soon" card finds it through its
  // event id and not in the card itself.
  const std::string zoom_link = "open https://zoom.us/j/1234567890?pwd=secret";
  // Effects are listed in the order answer() collects them, not the order they happened in:
  // navigations, opened links, update calls, snoozes, quiet time, the remembered event, page
  // actions. A new row has to follow that order.
  const std::vector<Case> cases = {
      {"soon primary joins", soon, A::Primary, {zoom_link, "remembered"}},
      {"soon body joins", soon, A::Body, {zoom_link, "remembered"}},
      {"soon closed", soon, A::Closed, {}},
      {"soon timed out", soon, A::TimedOut, {}},
      {"soon secondary prepares",
       soon,
       A::Secondary,
       {"navigate " + std::string(testing::kTestPlatform) + "/prep/ev1"}},
      {"soon without event or prep", soon_bare, A::Primary, {}},
      {"soon without prep", soon_bare, A::Secondary, {}},
      {"start primary takes notes",
       start,
       A::Primary,
       {"navigate " + note + "velmor-record&title=Weekly"}},
      {"start body takes notes",
       start,
       A::Body,
       {"navigate " + note + "velmor-record&title=Weekly"}},
      {"start closed snoozes", start, A::Closed, {"snooze zoom 1800"}},
      {"start timed out", start, A::TimedOut, {}},
      {"start secondary without link", start, A::Secondary, {}},
      {"start secondary sends the bot",
       start_bot,
       A::Secondary,
       {"navigate " + note + "velmor-invite&url=https%3A%2F%2Fzoom.us%2Fj%2F1&title=Weekly",
        "snooze zoom 1800"}},
      {"start secondary asks for access", start_access, A::Secondary, {}},
      {"end primary ends", end, A::Primary, {"action end"}},
      {"end body keeps", end, A::Body, {"quiet 600"}},
      {"end closed keeps", end, A::Closed, {"quiet 600"}},
      {"end timed out without recording", end, A::TimedOut, {}},
      {"end secondary", end, A::Secondary, {}},
      {"update primary installs", update, A::Primary, {"install"}},
      {"update body installs", update, A::Body, {"install"}},
      {"update closed defers", update, A::Closed, {"defer 2.5.0"}},
      {"update closed without version", update_bare, A::Closed, {}},
      {"update timed out", update, A::TimedOut, {}},
      {"update secondary", update, A::Secondary, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.card, c.answer), c.effects) << c.name;
  // An information card asks nothing, so none of the five answers may have an effect beyond taking
  // the card away.
  for (A a : {A::Primary, A::Body, A::Closed, A::TimedOut, A::Secondary})
    EXPECT_EQ(answer(info, a), std::vector<std::string>{}) << static_cast<int>(a);
}

// With a countdown of 60, a recording that began 30 s ago is left alone, since it is younger than
// the card's countdown. One that began exactly 60 s ago is ended, so the limit itself counts as
// old enough.
TEST_F(CardAnswers, AnEndCardsTimeOutEndsOnlyARecordingAsOldAsItsCountdown) {
  PromptCard end = card_of("end");
  end.n = 60;
  record(30s);
  EXPECT_EQ(answer(end, NotificationAnswer::TimedOut), std::vector<std::string>{});
  record(60s);
  EXPECT_EQ(answer(end, NotificationAnswer::TimedOut), std::vector<std::string>{"action end"});
}

// Answer 5 meets card 6 and must leave it pending. Answer 6 then takes the card, and a further
// answer 6 finds nothing to act on.
TEST_F(CardAnswers, AnAnswerToAnotherCardOrASecondAnswerDoesNothing) {
  PromptCard end = card_of("end");
  end.number = 6;
  set_pending(end);
  handle_card_answer(app(), 5, NotificationAnswer::Primary, clock_, env_);
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->number, 6u);

  handle_card_answer(app(), 6, NotificationAnswer::Body, clock_, env_);
  EXPECT_FALSE(pending());
  // Clears what the Body answer set, so that a quiet time found at the end could only come from
  // the repeated answer.
  detect()->end_prompt_quiet_until.reset();
  handle_card_answer(app(), 6, NotificationAnswer::Primary, clock_,
                     env_);  // the same pop-up closing
  EXPECT_EQ(actions(0), std::vector<std::string>{});
  EXPECT_FALSE(detect()->end_prompt_quiet_until);
}

// The number is read from the key after the "velmor-card-" prefix. "1a" is not wholly a number and
// "meeting-12" has another prefix, so both are dropped, while "+12" is read as 12 and reaches the
// card.
TEST_F(CardAnswers, APopupKeyReachesTheMainThreadOnlyForACardKey) {
  PromptCard end = card_of("end");
  end.number = 12;
  set_pending(end);
  handle_card_notification_answer(app(), NotificationAnswer::Primary, "velmor-card-1a");
  handle_card_notification_answer(app(), NotificationAnswer::Primary, "meeting-12");
  // The condition is never true, so the loop turns for the full 50 ms and a wrongly accepted key
  // would have time to take the card.
  framework::run_until([] { return false; }, 50ms);
  EXPECT_TRUE(pending());
  handle_card_notification_answer(app(), NotificationAnswer::Body, "velmor-card-+12");
  EXPECT_TRUE(framework::run_until([&] { return !pending(); }, 1s));
}

// A card whose pop-up never showed would hold back every later reminder and
// update card; its drop takes it away, but a drop of an older card does not.
TEST_F(CardAnswers, ADroppedPopupTakesItsCardAwayButNoOtherCard) {
  PromptCard soon = card_of("soon");
  soon.number = 3;
  set_pending(soon);
  // The pending card is number 3, so the drop of pop-up 2 comes too late to concern it.
  handle_dropped_card_notification(app(), "velmor-card-2");
  framework::run_until([] { return false; }, 50ms);
  ASSERT_TRUE(pending());
  handle_dropped_card_notification(app(), "velmor-card-3");
  EXPECT_TRUE(framework::run_until([&] { return !pending(); }, 1s));
  EXPECT_TRUE(opened().empty());
}

}  // namespace
}  // namespace velmor::app
