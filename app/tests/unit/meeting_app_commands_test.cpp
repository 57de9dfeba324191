// The meeting-app and screen-share commands through the dispatcher, with a
// scripted candidate list and screen-share capture.
#include "app/commands/meeting_app_commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "app/sampler.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "unit/dispatcher_support.hpp"
#include "unit/test_support.hpp"

namespace velmor::app::commands {
namespace {

using testing::Answer;
using testing::AnswerLog;

// Stands in for the system's app search. It answers from the scripted list but, like a lister that
// knows what was added, leaves out entries whose id is already in custom_apps, so adding an app a
// second time finds no candidate.
class ScriptedCandidates final : public MeetingAppCandidates {
 public:
  std::vector<MeetingAppCandidate> list;
  // Holds each listing until this many listings are under way (or a
  // moment has passed), so that two adds race through the search.
  int gather = 1;

  std::vector<MeetingAppCandidate> list_meeting_app_candidates(
      const std::vector<CustomApp>& custom_apps, const std::vector<std::string>&,
      std::string_view) override {
    std::unique_lock lock(m_);
    // The count is not reset between listings, so once gather has been reached later listings no
    // longer wait.
    ++arrived_;
    cv_.notify_all();
    // With gather at 1 the condition already holds and nothing waits. With 2, the first listing
    // gives up the mutex while waiting, which lets the second one in to raise the count and wake
    // it. The two-second limit keeps a test from hanging when the second listing does not come.
    cv_.wait_for(lock, std::chrono::seconds(2), [&] { return arrived_ >= gather; });
    std::vector<MeetingAppCandidate> out;
    for (const auto& c : list) {
      // Ids are compared exactly here, so matching "OBS" to "obs" is left to the command under
      // test.
      const bool added = std::any_of(custom_apps.begin(), custom_apps.end(),
                                     [&](const CustomApp& a) { return a.id == c.id; });
      if (!added) out.push_back(c);
    }
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

// Returns the scripted answer and records the reset flag of the calls it gets, so a test can tell
// whether the command reached the capturer and with what argument.
class ScriptedCapturer final : public ScreenShareCapturer {
 public:
  Result<detect::ShareCapture> answer = detect::ShareCapture{"none", {}, {}, 0, 0};
  std::vector<bool> resets;
  Result<detect::ShareCapture> capture(detect::Sampler& sampler, bool reset) override {
    resets.push_back(reset);
    // Leaves a mark in the sampler even when the scripted answer is an error. An empty last_sample
    // therefore shows that no capture ran.
    sampler.lock()->last_sample = detect::Sample(detect::SAMPLE_BYTES, 1);
    return answer;
  }
};

class MeetingAppCommands : public testing::DispatcherFixture {
 protected:
  void SetUp() override {
    framework::Builder builder;
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<Sampler>());
    app_.emplace(make_app(std::move(builder)));
    *state().settings_path.lock() = dir_ / "settings.json";
    auto registry = std::make_shared<CommandRegistry>();
    // The registry shares the fakes with the fixture, so a test can change the list, the gather
    // count or the capture answer after registration.
    register_meeting_app_commands(*registry, {candidates_, capturer_});
    registry_ = registry;
  }
  void TearDown() override { app_.reset(); }

  AppState& state() { return app_->handle().state<AppState>(); }
  Settings& settings() { return *state().settings.lock(); }
  Answer run(const std::string& command, Json payload = Json::object()) {
    return answer_of(app_->handle(), registry_, command, std::move(payload));
  }
  bool saved() { return std::filesystem::exists(dir_ / "settings.json"); }
  // Removes the file left by an earlier save, so that a later saved() reports only what the
  // command under test wrote.
  void forget_saved() { std::filesystem::remove(dir_ / "settings.json"); }

  app::testing::TempDir dir_;
  std::shared_ptr<ScriptedCandidates> candidates_ = std::make_shared<ScriptedCandidates>();
  std::shared_ptr<ScriptedCapturer> capturer_ = std::make_shared<ScriptedCapturer>();
  std::optional<framework::App> app_;
  std::shared_ptr<const CommandRegistry> registry_;
};

TEST_F(MeetingAppCommands, IconsAnswerNullForAtMost64AcceptableIdsEachOnce) {
  EXPECT_EQ(run("app_meeting_icons", {{"ids", Json::array()}}).value, Json::object());
  std::vector<std::string> ids{"", std::string(200, 'x'), std::string(199, 'y'), "zoom", "zoom"};
  for (int i = 0; i < 70; ++i) ids.push_back("app" + std::to_string(i));
  const Answer a = run("app_meeting_icons", {{"ids", ids}});
  ASSERT_TRUE(a.ok);
  // 199 bytes, zoom twice, then 61 of the 70 make 64 considered ids.
  EXPECT_EQ(a.value.size(), 63u);
  EXPECT_TRUE(a.value.contains(std::string(199, 'y')));
  EXPECT_FALSE(a.value.contains(std::string(200, 'x')));
  EXPECT_FALSE(a.value.contains(""));
  EXPECT_TRUE(a.value.contains("app60"));
  EXPECT_FALSE(a.value.contains("app61"));
  EXPECT_EQ(a.value["zoom"], Json(nullptr));
}

TEST_F(MeetingAppCommands, AddTakesTheCandidatesSpellingAndUnignoresIt) {
  candidates_->list = {{"obs", "OBS Studio", false}};
  // The ignored entry differs in case from the candidate's "obs" and must still be dropped by the
  // add, while the unrelated zoom stays.
  settings().ignored_apps = {"OBS", "zoom"};
  forget_saved();
  const Answer added = run("app_meeting_app_add", {{"prompt", "the recorder"}, {"id", "OBS"}});
  ASSERT_TRUE(added.ok) << added.value;
  // The request said "OBS"; the answer and the stored entry carry the candidate's own id and name.
  EXPECT_EQ(added.value, "obs");
  EXPECT_EQ(settings().custom_apps, (std::vector<CustomApp>{{"obs", "OBS Studio"}}));
  EXPECT_EQ(settings().ignored_apps, std::vector<std::string>{"zoom"});
  EXPECT_TRUE(saved());

  // An absent id and a null id get the same refusal, with or without a prompt. The obs case relies
  // on the add above: the lister now leaves obs out, so the command finds nothing to match.
  struct Case {
    Json payload;
    std::string error;
  } refusals[] = {
      {{{"prompt", "a recorder"}}, "not available on this system yet"},
      {{{"id", nullptr}}, "not available on this system yet"},
      {{{"id", "obs"}}, "not an app that can be added"},  // already added
      {{{"id", "gimp"}}, "not an app that can be added"},
  };
  for (const auto& c : refusals) {
    forget_saved();
    const Answer a = run("app_meeting_app_add", c.payload);
    EXPECT_FALSE(a.ok) << c.payload;
    EXPECT_EQ(a.value, c.error) << c.payload;
    EXPECT_FALSE(saved()) << c.payload;
  }
}

TEST_F(MeetingAppCommands, TwoRacingAddsOfOneAppStoreItOnce) {
  candidates_->list = {{"obs", "OBS Studio", false}};
  // Holds both searches until the other has begun, so both still find obs as a candidate and the
  // duplicate has to be caught when the app is stored. Run one after the other, the second add
  // would be refused instead of answering "obs".
  candidates_->gather = 2;
  AnswerLog log;
  ASSERT_TRUE(call(app_->handle(), registry_, "app_meeting_app_add", Json{{"id", "obs"}}, log));
  ASSERT_TRUE(call(app_->handle(), registry_, "app_meeting_app_add", Json{{"id", "OBS"}}, log));
  ASSERT_TRUE(log.wait_for(2));
  for (const auto& a : log.answers()) EXPECT_EQ(a.value, "obs");
  EXPECT_EQ(settings().custom_apps.size(), 1u);
}

TEST_F(MeetingAppCommands, CandidatesInTheListersOrderWithTheirRecentFlag) {
  // Having no candidates is an empty list, not an error.
  EXPECT_EQ(run("app_meeting_candidates").value, Json::array());
  candidates_->list = {{"obs", "OBS", true}, {"gimp", "GIMP", false}};
  const Answer a = run("app_meeting_candidates");
  ASSERT_TRUE(a.ok);
  // Comparing the dumped text also fixes the order of the keys, which a comparison of values might
  // not.
  EXPECT_EQ(a.value.dump(), R"([{"id":"obs","name":"OBS","recent":true},)"
                            R"({"id":"gimp","name":"GIMP","recent":false}])");
}

TEST_F(MeetingAppCommands, RemoveOnlyWhatTheUserAdded) {
  settings().custom_apps = {{"obs", "OBS"}};
  // gimp is ignored but was not added by the user, so it must be refused. "Obs" differs in case
  // from both the stored id and the id requested below, so its removal shows that case is
  // disregarded.
  settings().ignored_apps = {"gimp", "Obs"};
  forget_saved();
  const Answer refused = run("app_meeting_app_remove", {{"id", "gimp"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "not an app you added");
  // A refusal must leave the ignored list as it was and write no settings file.
  EXPECT_EQ(settings().ignored_apps, (std::vector<std::string>{"gimp", "Obs"}));
  EXPECT_FALSE(saved());

  const Answer removed = run("app_meeting_app_remove", {{"id", "OBS"}});
  EXPECT_TRUE(removed.ok);
  EXPECT_EQ(removed.value, nullptr);
  EXPECT_TRUE(settings().custom_apps.empty());
  EXPECT_EQ(settings().ignored_apps, std::vector<std::string>{"gimp"});
  EXPECT_TRUE(saved());
}

TEST_F(MeetingAppCommands, ScreenShareOffLeavesTheSamplerUntouched) {
  settings().capture_shared_screens = false;
  // Even a request to reset must not reach the capturer while the setting is off; the answer is a
  // full record with status "off".
  const Answer off = run("app_screen_share_capture", {{"reset", true}});
  ASSERT_TRUE(off.ok);
  EXPECT_EQ(off.value.dump(), R"({"status":"off","app":null,"jpeg":null,"width":0,"height":0})");
  EXPECT_TRUE(capturer_->resets.empty());
  EXPECT_FALSE(app_->handle().state<Sampler>().state.lock()->last_sample);
}

TEST_F(MeetingAppCommands, ScreenShareOnAnswersTheCapturesRecordOrItsError) {
  settings().capture_shared_screens = true;
  capturer_->answer = detect::ShareCapture{"sharing", "zoom", "/9j/", 1280, 720};
  const Answer sharing = run("app_screen_share_capture", {{"reset", true}});
  ASSERT_TRUE(sharing.ok);
  EXPECT_EQ(sharing.value.dump(),
            R"({"status":"sharing","app":"zoom","jpeg":"/9j/","width":1280,"height":720})");
  // A share without a picture is still a success: jpeg becomes null while the status and the app
  // are kept.
  capturer_->answer = detect::ShareCapture{"sharing", "zoom", std::nullopt, 0, 0};
  EXPECT_EQ(run("app_screen_share_capture", {{"reset", false}}).value.dump(),
            R"({"status":"sharing","app":"zoom","jpeg":null,"width":0,"height":0})");
  capturer_->answer = fail("meeting window not found");
  const Answer failed = run("app_screen_share_capture", {{"reset", false}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "meeting window not found");
  // The flag reaches the capturer unchanged, and the failed capture counts as a call too.
  EXPECT_EQ(capturer_->resets, (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(app_->handle().state<Sampler>().state.lock()->last_sample);

  // The reset argument has no default. Leaving it out fails before the capturer is called, so the
  // count stays at three.
  const Answer missing = run("app_screen_share_capture", Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(capturer_->resets.size(), 3u) << "an argument error runs nothing";
}

TEST_F(MeetingAppCommands, ScreenSharePermissionIsAlwaysGranted) {
  EXPECT_EQ(run("app_screen_share_permission").value, true);
}

}  // namespace
}  // namespace velmor::app::commands
