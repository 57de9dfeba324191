// The stage frame feed: the size frames are sent at, and publishers on
// scripted windows and virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/stage/stage_feed.hpp"
#include "end_of_application.hpp"
#include "unit/fake_window_frames.hpp"
#include "unit/stage_fixture.hpp"
#include "unit/stepped_clock.hpp"
#include "util/testing/detach_spy.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Picture = testing::FakeWindowFrames::Picture;

TEST(FeedFrameSize, WideCapturesAreScaledTo1600) {
  const std::vector<std::pair<FrameSize, FrameSize>> cases = {
      {{1920, 1080}, {1600, 900}},    {{2000, 1001}, {1600, 800}},  {{4000, 1}, {1600, 1}},
      {{1601, 900}, {1600, 899}},     {{1600, 5000}, {1600, 5000}}, {{3, 2}, {3, 2}},
      {{65535, 65535}, {1600, 1600}},
  };
  for (const auto& [in, out] : cases) {
    const FrameSize got = feed_frame_size(in);
    EXPECT_EQ(got.width, out.width) << in.width << "x" << in.height;
    EXPECT_EQ(got.height, out.height) << in.width << "x" << in.height;
  }
}

class StageFeed : public testing::StageFixture {
 protected:
  void extend(framework::Builder& builder) override {
    builder.manage(std::shared_ptr<WindowFrameSource>(frames_));
    builder.manage(std::shared_ptr<TopLevelWindows>(desktop_));
    builder.manage(std::shared_ptr<velmor::testing::EndOfApplication>(end_));
  }
  void TearDown() override {
    if (app_) {
      stop_stage_feed(app());
      clock_.virtual_clock().advance(1s);
    }
    StageFixture::TearDown();
  }
  void offer(std::vector<uint32_t> ids) {
    std::vector<ShareableWindow> list;
    for (uint32_t id : ids) list.push_back(ShareableWindow{id, "App", "", 800, 600});
    offer_shareable_windows(app(), list);
  }
  // Starts a publisher and lets its first cycle run.
  void start(uint32_t id) {
    const uint64_t before = clock_.virtual_clock().waits_begun();
    ASSERT_TRUE(start_stage_feed(app(), id, clock_));
    ASSERT_TRUE(clock_.virtual_clock().wait_for_waits_begun(before + 1));
  }
  // One more cycle of every running publisher.
  void cycle() { ASSERT_TRUE(clock_.step(kStageFramePeriod)); }
  // The next cycle reports window `id` gone, once, after the `sent` frames
  // before it, and its publisher ends.
  void expect_gone_in_one_cycle(uint32_t id, size_t sent) {
    ASSERT_TRUE(
        clock_.step(kStageFramePeriod, [&] { return clock_.virtual_clock().waiters() == 0; }));
    EXPECT_EQ(frames(sent + 1).back(), "stage-frame-gone " + std::to_string(id));
    clock_.virtual_clock().advance(1s);
    EXPECT_EQ(frames().size(), sent + 1);
    EXPECT_EQ(clock_.virtual_clock().waiters(), 0u);  // the publisher has ended
  }
  std::vector<std::string> frames(size_t at_least = 0) {
    std::vector<std::string> out;
    for (auto& e : events(at_least)) {
      if (e.starts_with("stage-frame")) out.push_back(e);
    }
    return out;
  }

  std::shared_ptr<testing::FakeWindowFrames> frames_ =
      std::make_shared<testing::FakeWindowFrames>();
  std::shared_ptr<testing::FakeTopLevelWindows> desktop_ =
      std::make_shared<testing::FakeTopLevelWindows>(std::vector<testing::DesktopWindow>{
          testing::desktop_window(5, "Slides", 1920, 1080, "deck"),
          testing::desktop_window(6, "Editor", 800, 600, "notes")});
  testing::SteppedClock clock_;
  std::shared_ptr<velmor::testing::EndOfApplication> end_ =
      std::make_shared<velmor::testing::EndOfApplication>();
};

TEST_F(StageFeed, OnlyAChangedPictureIsSent) {
  offer({5});
  frames_->set(5, {1, 1920, 1080});
  start(5);
  EXPECT_THAT(frames(1),
              ElementsAre(R"(stage-frame {"id":5,"jpeg":"/9gB","width":1600,"height":900})"));
  cycle();
  cycle();
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames_->encodes(), 1);
  EXPECT_GE(frames_->captures(), 3);
  frames_->set(5, {2, 800, 600});
  cycle();
  EXPECT_THAT(frames(2).back(), R"(stage-frame {"id":5,"jpeg":"/9gC","width":800,"height":600})");
}

TEST_F(StageFeed, AClosedWindowIsReportedOnceAsABareId) {
  offer({5});
  frames_->set(5, {1});
  start(5);
  ASSERT_EQ(frames(1).size(), 1u);
  frames_->remove(5);
  expect_gone_in_one_cycle(5, 1);
}

TEST_F(StageFeed, ALaterStartEndsTheEarlierPublisherWithinOneCycle) {
  offer({5, 6});
  frames_->set(5, {1});
  frames_->set(6, {9});
  start(5);
  ASSERT_EQ(frames(1).size(), 1u);
  start(6);
  ASSERT_EQ(frames(2).size(), 2u);
  frames_->set(5, {3});  // a change the first publisher would have sent
  frames_->remove(5);    // and a close it would have reported
  cycle();
  cycle();
  EXPECT_THAT(frames(),
              ElementsAre(::testing::HasSubstr(R"("id":5)"), ::testing::HasSubstr(R"("id":6)")));
  EXPECT_TRUE(testing::settle([&] { return clock_.virtual_clock().waiters() == 1; }));
}

TEST_F(StageFeed, StopEndsThePublisherWithoutAGoneEvent) {
  offer({5});
  frames_->set(5, {1});
  start(5);
  ASSERT_EQ(frames(1).size(), 1u);
  stop_stage_feed(app());
  frames_->set(5, {2});
  clock_.virtual_clock().advance(kStageFramePeriod);
  EXPECT_TRUE(testing::settle([&] { return clock_.virtual_clock().waiters() == 0; }));
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_EQ(*app().state<Feed>().current.lock(), std::nullopt);
}

TEST_F(StageFeed, FailuresSkipTheCycleAndAnUnencodablePictureIsNotRetried) {
  offer({5});
  frames_->set(5, {1, 640, 480, false, true});
  start(5);
  cycle();
  cycle();
  EXPECT_EQ(frames_->encodes(), 1);
  frames_->set(5, {2, 640, 480, true});
  cycle();
  frames_->set(5, {2});
  cycle();
  EXPECT_THAT(frames(1), ElementsAre(::testing::HasSubstr(R"("jpeg":"/9gC")")));
}

TEST_F(StageFeed, AListedWindowWhosePictureCannotBeReadEndsTheFeedAsGone) {
  Picture unreadable{1};
  unreadable.unreadable = true;
  offer({5});
  frames_->set(5, unreadable);
  start(5);
  // Fewer unreadable cycles in a row than allowed: the feed goes on.
  for (int i = 2; i < kUnreadableCyclesAtMost; ++i) cycle();
  frames_->set(5, {1});
  cycle();
  ASSERT_THAT(frames(1), ElementsAre(::testing::HasSubstr(R"("jpeg":"/9gB")")));
  // Captures that fail for a passing reason (a minimised window) never end it.
  frames_->set(5, {1, 640, 480, true});
  for (int i = 0; i < 2 * kUnreadableCyclesAtMost; ++i) cycle();
  EXPECT_EQ(frames().size(), 1u);

  frames_->set(5, unreadable);
  for (int i = 1; i < kUnreadableCyclesAtMost; ++i) cycle();
  EXPECT_EQ(frames().size(), 1u);
  expect_gone_in_one_cycle(5, 1);
}

TEST_F(StageFeed, OnlyAWindowOfTheLastListMayBeFed) {
  EXPECT_EQ(run("app_stage_feed_start", {{"id", 5}}), "err " + std::string(kNotOffered));
  EXPECT_EQ(run("app_stage_windows"),
            R"(ok [{"id":6,"app":"Editor","title":"notes","width":800,"height":600},)"
            R"({"id":5,"app":"Slides","title":"deck","width":1920,"height":1080}])");
  frames_->set(5, {1});
  EXPECT_EQ(run("app_stage_feed_start", {{"id", 5}}), "ok null");
  EXPECT_EQ(*app().state<Feed>().current.lock(), 5u);
  EXPECT_EQ(run("app_stage_feed_start", {{"id", 77}}), "err " + std::string(kNotOffered));
  EXPECT_EQ(*app().state<Feed>().current.lock(), 5u);
  EXPECT_EQ(run("app_stage_feed_stop"), "ok null");
  EXPECT_EQ(run("app_stage_feed_stop"), "ok null");
}

// The application shuts down while a publisher holds it: the shutdown stops
// the publisher and joins it first, so the application ends on the main
// thread, not on the publisher's, which would have to let itself go.
TEST_F(StageFeed, AShutdownJoinsThePublisherBeforeTheApplicationEnds) {
  std::future<std::thread::id> ended_on = end_->ended_on.get_future();
  end_.reset();
  offer({5});
  frames_->set(5, {1});
  start(5);
  const int detached = test_support::detached_threads().load();
  app_.reset();
  // Should the shutdown have left the publisher running, it goes on now.
  for (int i = 0; i < 5000 && ended_on.wait_for(0s) != std::future_status::ready; ++i) {
    clock_.virtual_clock().advance(kStageFramePeriod);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(ended_on.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(ended_on.get(), std::this_thread::get_id());
  EXPECT_EQ(test_support::detached_threads().load(), detached);
}

}  // namespace
}  // namespace velmor::app
