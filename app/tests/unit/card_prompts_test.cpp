// The meeting start and end prompts on virtual time, scripted meeting
// windows and a recording pop-up sink.
#include "app/cards/card_prompts.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "unit/card_fixture.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using testing::agenda_event;
using testing::CardFixture;
using Kind = detect::MeetingWindowKind;
using Family = detect::MeetingFamily;

// For the browser, the detected application and its scanned windows share this id. Slack in the
// tests below is detected as "slack" while its windows carry a longer id.
constexpr std::string_view kChrome = "com.google.Chrome";

// A window as the scan reports it: its program's table id, its title,
// whether a meeting is live in it, its kind and family.
struct ScannedWindow {
  std::string app_id;
  std::string title;
  bool validated;
  Kind kind;
  Family family;
};

// The test thread sets the windows while the prompt thread scans them, so both sides lock, and a
// scan returns a copy that a later set() cannot change.
class ScriptedWindows final : public detect::MeetingWindowScanner {
 public:
  std::vector<detect::MeetingWindow> scan_meeting_windows() override {
    std::lock_guard g(m);
    return windows;
  }
  void set(const std::vector<ScannedWindow>& scanned) {
    std::lock_guard g(m);
    windows.clear();
    for (const auto& w : scanned) {
      detect::MeetingWindow record;
      record.app_id = w.app_id;
      record.window_title = w.title;
      record.validated = w.validated;
      record.kind = w.kind;
      record.family = w.family;
      windows.push_back(std::move(record));
    }
  }
  std::mutex m;
  std::vector<detect::MeetingWindow> windows;
};

// Runs the bodies of the prompt threads on a thread of the test and moves the virtual clock past
// their delay, so that waits of up to two minutes take only moments.
class MeetingPromptsTest : public CardFixture {
 protected:
  // Some tests call this again for each case. It makes a new application and new prompts, but the
  // scripted windows, the probe's answer and the probe count carry over.
  void SetUp() override {
    CardFixture::SetUp();
    prompts_ = std::make_shared<CardPrompts>(
        clock_, windows_scan_,
        [this] {
          // The answer is read when the prompt asks, so a test may change probe_answer_ after
          // SetUp. The count shows whether access was looked at at all.
          ++probes_;
          return probe_answer_;
        },
        env_);
    // The delay of 3 s matches the default wait of start(). With detection on and automatic notes
    // off, the plain outcome of a start prompt is a card.
    settings([](Settings& s) {
      s.detect_delay_secs = 3;
      s.detect_meetings = true;
      s.auto_notes = false;
    });
  }

  // Runs a prompt thread, moving virtual time by `wait` once it sleeps;
  // answers whether it had ended only once the whole wait had passed.
  bool run(std::function<void()> body, Duration wait) {
    // Atomic because the prompt thread sets it while the test thread reads it to see whether the
    // prompt ended early.
    std::atomic<bool> done{false};
    std::thread thread([&] {
      body();
      done = true;
    });
    // The prompt has to be asleep before time moves; otherwise the clock could jump before the
    // prompt has begun its wait.
    EXPECT_TRUE(clock_.wait_for_waiters(1));
    // Stops one millisecond short of the end, at 2.999 s for a wait of 3 s. The real 20 ms that
    // follow give a prompt with too short a delay the chance to finish and be noticed.
    clock_.advance(wait - 1ms);
    std::this_thread::sleep_for(20ms);
    const bool early = done.load();
    clock_.advance(1ms);
    // The join needs the body to end after that last millisecond, so `wait` has to be the prompt's
    // exact delay and not merely a lower limit.
    thread.join();
    return !early;
  }
  // The empty stop token never asks for a stop, so the prompt sits out its full delay. Capturing
  // by reference is fine because run() joins the thread before it returns.
  void start(std::string app_id, std::string name, Duration wait = 3s) {
    EXPECT_TRUE(run([&] { prompts_->meeting_start_prompt_thread(app(), {}, app_id, name); }, wait));
  }
  // The end prompt has a fixed delay of 10 s, whatever the detection delay in the settings is.
  void end(uint64_t generation) {
    EXPECT_TRUE(run([&] { prompts_->meeting_end_prompt_thread(app(), {}, generation); }, 10s));
  }
  void activate(const std::string& id) { detect()->active_apps.insert(id); }

  // The new-note pages opened in the main window.
  std::vector<std::string> notes_started() {
    std::vector<std::string> out;
    const std::string prefix =
        "main: navigate " + std::string(testing::kTestPlatform) + "/notes/new?share=private#";
    // Drops the shared address and keeps only what follows the "#", such as
    // "velmor-record&title=Event%20b".
    for (const auto& op : windows_->operations()) {
      if (op.starts_with(prefix)) out.push_back(op.substr(prefix.size()));
    }
    return out;
  }

  std::shared_ptr<ScriptedWindows> windows_scan_ = std::make_shared<ScriptedWindows>();
  std::shared_ptr<CardPrompts> prompts_;
  // The test of missing access changes only the third value; with all three granted, no card
  // offers to allow access.
  PermissionStatus probe_answer_{PermissionState::Granted, PermissionState::Granted,
                                 PermissionState::Granted};
  std::atomic<int> probes_{0};
};

TEST_F(MeetingPromptsTest, TheStartDelayIsTheSettingBetweenOneAndTwoMinutes) {
  // A setting of 0 is raised to 1 s, 3 is used as it is, and 300 is cut to 120 s. The pending card
  // is cleared in each round, so that a card left from the round before cannot pass for a new one.
  for (auto [setting, wait] : {std::pair{0u, 1s}, std::pair{3u, 3s}, std::pair{300u, 120s}}) {
    settings([&](Settings& s) { s.detect_delay_secs = setting; });
    activate("zoom");
    *state().pending_card.lock() = std::nullopt;
    start("zoom", "Zoom", wait);
    ASSERT_TRUE(pending()) << setting;
    EXPECT_EQ(pending()->kind, "start");
    EXPECT_EQ(pending()->app_name, "Zoom");
    EXPECT_EQ(pending()->subject, std::nullopt);
  }
  // Access matters only for browsers, so a prompt for Zoom must not ask for it.
  EXPECT_EQ(probes_.load(), 0);
}

TEST_F(MeetingPromptsTest, NothingIsPromptedWhenTheSituationChangedDuringTheWait) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  // Each case arranges what the prompt finds when it checks after its delay. The first leaves the
  // set of active applications empty, as if the meeting had ended meanwhile.
  const std::vector<Case> cases = {
      {"no longer active", [] {}},
      {"recording",
       [&] {
         activate("zoom");
         record();
       }},
      {"both switches off",
       [&] {
         activate("zoom");
         settings([](Settings& s) {
           s.detect_meetings = false;
           s.auto_notes = false;
         });
       }},
      {"auto notes alone without an event",
       [&] {
         // Automatic notes need an agenda event to act on. There is none here, and with detection
         // off no card may take their place.
         activate("zoom");
         settings([](Settings& s) {
           s.detect_meetings = false;
           s.auto_notes = true;
         });
       }},
      {"snoozed",
       [&] {
         activate("zoom");
         detect()->snoozed_until["zoom"] = clock_.now() + 1h;
       }},
  };
  for (const auto& c : cases) {
    // Builds a fresh application, so that no active application, snooze or setting passes from one
    // case to the next. The extra TearDown that the test framework runs at the end finds the
    // application already gone, which does no harm.
    SetUp();
    c.arrange();
    start("zoom", "Zoom");
    EXPECT_FALSE(pending()) << c.name;
    EXPECT_TRUE(notes_started().empty()) << c.name;
    TearDown();
  }
}

TEST_F(MeetingPromptsTest, ASnoozeThatEndsByTheCheckLetsThePromptThrough) {
  activate("zoom");
  // The snooze ends at the very instant of the check, 3 s from now, and that instant no longer
  // counts as snoozed.
  detect()->snoozed_until["zoom"] = clock_.now() + 3s;
  start("zoom", "Zoom");
  EXPECT_TRUE(pending());
}

TEST_F(MeetingPromptsTest, TheAgendaEventIsTheOneFromTenMinutesBeforeItsStartToItsEnd) {
  using Events = std::function<std::vector<Event>(SystemTime at_check)>;
  struct Case {
    std::string name;
    Events events;
    std::string app_name;
    std::optional<std::string> subject;
  };
  // Both ends of the range are included: an event starting in 600 s or ending right now still
  // applies, one starting in 601 s or ended a second ago does not.
  const std::vector<Case> cases = {
      {"starts in 600 s",
       [](SystemTime t) { return std::vector{agenda_event("a", t, 600s, 3600s)}; }, "Slack",
       "Event a"},
      {"starts in 601 s",
       [](SystemTime t) { return std::vector{agenda_event("a", t, 601s, 3600s)}; }, "Slack",
       std::nullopt},
      {"ended a second ago",
       [](SystemTime t) { return std::vector{agenda_event("a", t, -3600s, -1s)}; }, "Slack",
       std::nullopt},
      {"ends now", [](SystemTime t) { return std::vector{agenda_event("a", t, -3600s, 0s)}; },
       "Slack", "Event a"},
      {"two without a platform word",
       [](SystemTime t) {
         // "Slack" has no platform word to choose by, so two events that both fit are ambiguous
         // and neither gives its title.
         return std::vector{agenda_event("a", t, 0s, 60s), agenda_event("b", t, 0s, 60s)};
       },
       "Slack", std::nullopt},
      {"the platform's event",
       [](SystemTime t) {
         // Both events fit by time; the word "zoom" taken from the application's name picks the
         // second.
         return std::vector{agenda_event("a", t, 0s, 60s, "teams"),
                            agenda_event("b", t, 0s, 60s, "zoom")};
       },
       "Zoom Workplace", "Event b"},
      {"no event of the platform",
       [](SystemTime t) { return std::vector{agenda_event("a", t, 0s, 60s, "teams")}; },
       "Zoom Workplace", std::nullopt},
  };
  for (const auto& c : cases) {
    SetUp();
    activate("slack");
    // The events are placed relative to the check, 3 s ahead, and not to the start of the prompt.
    // Without the 3 s, the event meant to start in 601 s would be 598 s away at the check and
    // would wrongly apply.
    agenda()->events = c.events(clock_.system_now() + 3s);
    // The id stays "slack" in all cases while the name varies, so the platform must come from the
    // name.
    start("slack", c.app_name);
    ASSERT_TRUE(pending()) << c.name;
    EXPECT_EQ(pending()->subject, c.subject) << c.name;
    // An event's link becomes the bot's link when it is a meeting link.
    EXPECT_EQ(pending()->meeting_url,
              c.subject ? std::optional<std::string>("https://zoom.us/j/1234567890?pwd=secret")
                        : std::nullopt)
        << c.name;
    TearDown();
  }
}

TEST_F(MeetingPromptsTest, AnEventWithTheBotOrAutoNotesNeedsNoCard) {
  activate("zoom");
  Event bot = agenda_event("a", clock_.system_now(), 60s, 3600s, "zoom");
  // The bot already takes notes for this event, so neither a card nor a note of one's own is
  // wanted.
  bot.bot = true;
  agenda()->events = {bot};
  start("zoom", "Zoom");
  EXPECT_FALSE(pending());

  settings([](Settings& s) { s.auto_notes = true; });
  agenda()->events = {agenda_event("b", clock_.system_now(), 60s, 3600s, "zoom")};
  start("zoom", "Zoom");
  EXPECT_FALSE(pending());
  // The single entry also shows that the earlier run, with the bot, opened no note. The title is
  // percent-encoded, so the space in "Event b" becomes %20.
  EXPECT_EQ(notes_started(), std::vector<std::string>{"velmor-record&title=Event%20b"});
}

TEST_F(MeetingPromptsTest, AJoinedEventStartsNotesAtOnceUntilItExpires) {
  // With automatic notes off, the note that follows can only come from the joined event.
  settings([](Settings& s) { s.auto_notes = false; });
  activate("zoom");
  Event joined = agenda_event("j", clock_.system_now(), 0s, 3600s);
  agenda()->joined_event = joined;
  agenda()->joined_until = clock_.now() + 600s;
  start("zoom", "Zoom");
  EXPECT_FALSE(pending());
  EXPECT_EQ(notes_started(), std::vector<std::string>{"velmor-record&title=Event%20j"});
  // The joined event is used once: it is taken out of the agenda, so a later prompt cannot start a
  // second note for it.
  EXPECT_FALSE(agenda()->joined_event);

  // With the bot going, nothing at all; the event is taken all the same.
  windows_->clear();
  joined.bot = true;
  agenda()->joined_event = joined;
  agenda()->joined_until = clock_.now() + 600s;
  start("zoom", "Zoom");
  EXPECT_FALSE(pending());
  EXPECT_TRUE(notes_started().empty());
  EXPECT_FALSE(agenda()->joined_event);

  // Expired: taken and forgotten; the card follows.
  agenda()->joined_event = joined;
  // This runs out after 2 s, before the check at 3 s. The event still has its bot flag set, yet
  // the card appears, so an expired event has no say at all.
  agenda()->joined_until = clock_.now() + 2s;
  start("zoom", "Zoom");
  EXPECT_TRUE(pending());
  EXPECT_FALSE(agenda()->joined_event);
}

TEST_F(MeetingPromptsTest, ABrowserNeedsAValidatedMeetingWindowAndIgnoresTheAgenda) {
  const std::string chrome(kChrome);
  // This event fits by time and platform; if the agenda counted for browsers, its title would show
  // up as the subject below.
  agenda()->events = {agenda_event("a", clock_.system_now(), 60s, 3600s, "google_meet")};

  // Open windows, none of them a validated browser meeting: no card.
  activate(chrome);
  // Neither window counts: the browser's own is not validated, and the validated one belongs to a
  // meeting application. Since windows were found but no meeting among them, the prompt gives up.
  windows_scan_->set({{chrome, "Inbox - Google Chrome", false, Kind::Browser, Family::GoogleMeet},
                      {"zoom", "Zoom Meeting", true, Kind::MeetingApp, Family::Zoom}});
  start(chrome, "Google Chrome");
  EXPECT_FALSE(pending());

  windows_scan_->set(
      {{chrome, "Meet - Design review - Google Chrome", true, Kind::Browser, Family::GoogleMeet}});
  start(chrome, "Google Chrome");
  ASSERT_TRUE(pending());
  // The name comes from the window's family instead of the browser, and the title loses both "Meet
  // - " and " - Google Chrome".
  EXPECT_EQ(pending()->app_name, "Google Meet");
  EXPECT_EQ(pending()->subject, "Design review");
  EXPECT_EQ(pending()->meeting_url, std::nullopt);

  // No window at all: the browser's own name, no title.
  windows_scan_->set({});
  // An empty scan is not taken as proof that there is no meeting, unlike a scan that finds only
  // other windows, so the card is still shown. It replaces the pending one, as its changed name
  // shows.
  start(chrome, "Google Chrome");
  EXPECT_EQ(pending()->app_name, "Google Chrome");
  EXPECT_EQ(pending()->subject, std::nullopt);
  EXPECT_EQ(probes_.load(), 2);  // asked only when no event applies to a browser
}

TEST_F(MeetingPromptsTest, ABrowserWithoutAccessOffersToAllowIt) {
  const std::string chrome(kChrome);
  activate(chrome);
  probe_answer_[2] = PermissionState::Denied;
  start(chrome, "Google Chrome");
  ASSERT_TRUE(pending());
  EXPECT_TRUE(pending()->access_missing);
}

// Another application's meeting window says nothing about this one's.
TEST_F(MeetingPromptsTest, TheCardTakesItsTitleFromTheDetectedApplicationsOwnWindow) {
  activate("slack");
  // The first window belongs to another application and the second is not validated, so only the
  // third may give the title.
  windows_scan_->set(
      {{"us.zoom.xos", "Budget review", true, Kind::MeetingApp, Family::Zoom},
       {"com.tinyspeck.slackmacgap", "Huddle with Ana", false, Kind::MeetingApp, Family::Slack},
       {"com.tinyspeck.slackmacgap", "Team sync", true, Kind::MeetingApp, Family::Slack}});
  start("slack", "Slack");
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->subject, "Team sync");

  windows_scan_->set({{"us.zoom.xos", "Budget review", true, Kind::MeetingApp, Family::Zoom}});
  start("slack", "Slack");
  // The empty subject shows two things: the new card replaced "Team sync", and the Zoom window's
  // title was not borrowed.
  EXPECT_EQ(pending()->subject, std::nullopt);
}

TEST_F(MeetingPromptsTest, TheEndPromptAsksOnlyWhenNothingChangedAndTheRecordingRuns) {
  record();
  detect()->generation = 4;
  end(4);
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->kind, "end");
  EXPECT_EQ(pending()->n, 60u);
  EXPECT_EQ(pending()->app_name, "");
  EXPECT_EQ(card_notification(*pending()).body, "Call went quiet; stopping in \u206860\u2069s.");

  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  // Each case spoils one condition of the successful run above. The quiet time of 11 s has one
  // second left when the prompt checks after 10 s.
  const std::vector<Case> cases = {
      {"the generation moved on", [&] { detect()->generation = 5; }},
      {"an application is active again", [&] { activate("zoom"); }},
      {"kept a moment ago", [&] { detect()->end_prompt_quiet_until = clock_.now() + 11s; }},
      {"no recording", [&] { *state().recording.lock() = nullptr; }},
  };
  for (const auto& c : cases) {
    SetUp();
    record();
    detect()->generation = 4;
    c.arrange();
    end(4);
    EXPECT_FALSE(pending()) << c.name;
    TearDown();
  }
  SetUp();
  record();
  detect()->end_prompt_quiet_until = clock_.now() + 10s;  // over by the check
  // The new application starts at generation 0, so 0 matches here. The quiet time ends exactly at
  // the check and no longer holds the card back.
  end(0);
  EXPECT_TRUE(pending());
}

TEST_F(MeetingPromptsTest, APromptAskedToStopDuringItsWaitEndsWithoutACard) {
  // The application's shutdown stops the prompt threads it owns and joins
  // them: a prompt must not sit out its delay (up to two minutes) first.
  struct Case {
    std::string name;
    std::function<void()> arrange;  // what the prompt would find after its wait
    std::function<void(std::stop_token)> body;
  };
  // Each case arranges a state in which the prompt would act if it ran to its end, so a missing
  // card can only be due to the stop.
  const std::vector<Case> cases = {
      {"start", [&] { activate("zoom"); },
       [&](std::stop_token stop) {
         prompts_->meeting_start_prompt_thread(app(), stop, "zoom", "Zoom");
       }},
      {"end",
       [&] {
         record();
         detect()->generation = 4;
       },
       [&](std::stop_token stop) { prompts_->meeting_end_prompt_thread(app(), stop, 4); }},
  };
  for (const auto& c : cases) {
    SetUp();
    c.arrange();
    std::stop_source stop;
    std::atomic<bool> done{false};
    std::thread thread([&] {
      c.body(stop.get_token());
      done = true;
    });
    // The stop has to reach a prompt that is already asleep; only then does the test show that the
    // wait itself can be interrupted.
    ASSERT_TRUE(clock_.wait_for_waiters(1)) << c.name;
    stop.request_stop();
    // Virtual time has not moved, so this join returns only because the stop request woke the
    // prompt.
    thread.join();
    EXPECT_TRUE(done.load()) << c.name;
    // Had the prompt gone on, it would have found everything in place.
    clock_.advance(11s);
    // The 11 s cover both delays, 3 s for the start prompt and 10 s for the end prompt.
    EXPECT_FALSE(pending()) << c.name;
    EXPECT_TRUE(notes_started().empty()) << c.name;
    TearDown();
  }
}

TEST(PlatformWords, NamesAndFamilies) {
  // A name with two platform words, "zoom teams", gives "zoom". Slack has none, which is why the
  // agenda test above uses it for the ambiguous events.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"Zoom Workplace", "zoom"}, {"Microsoft Teams", "teams"}, {"Google Meet", "google_meet"},
      {"Slack", std::nullopt},    {"zoom teams", "zoom"},       {"Web", std::nullopt},
  };
  for (const auto& [name, word] : cases) EXPECT_EQ(platform_word(name), word) << name;
}

}  // namespace
}  // namespace velmor::app
