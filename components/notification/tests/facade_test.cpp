// The facade's worker on a virtual clock with a recording poster: the 60 s
// duplicate window, the 600 s and 256-entry context registry, close-all
// before a new pop-up, icons derived from contexts, and two racing workers.
#include "facade.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "util/log.hpp"

namespace velmor::notification {
namespace {

using namespace std::chrono_literals;

Notification note(std::optional<std::string> key, std::optional<NotificationContext> context = {}) {
  Notification n;
  n.title = "Title";
  n.body = "Body";
  n.key = std::move(key);
  n.context = std::move(context);
  return n;
}

class FacadeTest : public ::testing::Test {
 protected:
  // What reached the UI thread: a key (or the title) per request, "close
  // all" for the close-all order.
  std::vector<std::string> posted() {
    std::lock_guard lock(m_);
    return posted_;
  }
  void clear() {
    std::lock_guard lock(m_);
    posted_.clear();
    requests_.clear();
  }
  std::vector<NotificationRequest> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }

  VirtualClock clock;
  std::mutex m_;
  std::vector<std::string> posted_;
  std::vector<NotificationRequest> requests_;
  NotificationFacade facade{clock, [this](std::optional<NotificationRequest> r) {
                              std::lock_guard lock(m_);
                              posted_.push_back(r ? r->key.value_or(r->title) : "close all");
                              if (r) requests_.push_back(std::move(*r));
                            }};
};

TEST_F(FacadeTest, AKeyShownWithinSixtySecondsIsSkippedFromItsLastShowing) {
  log::Capture logs;
  facade.worker(note("k"), false);
  clock.advance(59'900ms);
  facade.worker(note("k"), false);
  auto skipped = logs.find("skipping_notification");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->level, log::Level::Info);
  EXPECT_EQ(skipped->target, "notification");
  EXPECT_EQ(skipped->field("key"), "k");
  EXPECT_EQ(skipped->field("duration"), "59.9s");

  clock.advance(100ms);  // 60 s after the showing, not after the skip
  facade.worker(note("k"), false);
  clock.advance(30s);
  facade.worker(note("k"), false);
  EXPECT_EQ(posted(), (std::vector<std::string>{"k", "k"}));
  EXPECT_EQ(logs.count("skipping_notification"), 2u);
}

TEST_F(FacadeTest, TheRecentTableForgetsItsOldestBeyond256Keys) {
  // Each pop-up is answered, so the registry never fills.
  for (int i = 0; i < 257; ++i) {
    facade.worker(note("k" + std::to_string(i)), false);
    facade.take_pending("k" + std::to_string(i));
  }
  EXPECT_EQ(facade.recent_size(), 256u);
  clear();
  facade.worker(note("k0"), false);  // forgotten: shown again at once
  facade.worker(note("k2"), false);  // still remembered (showing "k0" pushed "k1" out)
  EXPECT_EQ(posted(), (std::vector<std::string>{"k0"}));
  EXPECT_EQ(facade.recent_size(), 256u);
}

TEST_F(FacadeTest, AFullRegistryRefusesNewKeysUntilItsEntriesAge) {
  log::Capture logs;
  for (int i = 0; i < 256; ++i) facade.worker(note("k" + std::to_string(i)), false);
  clock.advance(61s);
  clear();

  facade.worker(note("new"), false);
  auto refused = logs.find("skipping_notification_context_capacity");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->level, log::Level::Warn);
  EXPECT_EQ(refused->field("capacity"), "256");
  EXPECT_EQ(facade.recent_size(), 0u);  // a refused key is not remembered as shown

  NotificationContext fresh = NotificationContext::plain_text("refreshed");
  facade.worker(note("k0", fresh), false);  // a known key is shown and its entry refreshed
  EXPECT_EQ(posted(), (std::vector<std::string>{"k0"}));

  clock.advance(539s);  // the others are 600 s old; "k0"'s entry is 539 s old
  facade.worker(note("new"), false);
  EXPECT_EQ(posted(), (std::vector<std::string>{"k0", "new"}));
  EXPECT_EQ(facade.registry_size(), 2u);
  EXPECT_EQ(facade.take_pending("k0").context, fresh);
}

// A poster waits for an answer that a skipped pop-up never gives; the
// dropped slot tells it so.
TEST_F(FacadeTest, ASkippedKeyIsReportedDroppedAndAShownOneIsNot) {
  std::mutex m;
  std::vector<std::string> dropped;
  set_dropped_callback([&](std::string key) {
    std::lock_guard lock(m);
    dropped.push_back(std::move(key));
  });
  facade.worker(note("shown"), false);
  facade.worker(note("shown"), false);  // within 60 s: skipped
  for (int i = 1; i < 256; ++i) facade.worker(note("k" + std::to_string(i)), false);
  facade.worker(note("no room"), false);
  facade.worker(note(std::nullopt), false);  // no key: nothing to report
  set_dropped_callback({});
  EXPECT_EQ(dropped, (std::vector<std::string>{"shown", "no room"}));
}

TEST_F(FacadeTest, ContextsAreTakenOnceAndKeylessNotificationsLeaveNoTrace) {
  const auto context = NotificationContext::lists({"a"}, {"pid:4"}, {"c"});
  facade.worker(note("k", context), false);
  facade.worker(note(std::nullopt), false);
  facade.worker(note(std::nullopt), false);
  EXPECT_EQ(posted(), (std::vector<std::string>{"k", "Title", "Title"}));
  EXPECT_EQ(facade.recent_size(), 1u);
  EXPECT_EQ(facade.registry_size(), 1u);

  EXPECT_EQ(facade.take_pending("Title").context, std::nullopt);
  PendingNotification first = facade.take_pending("k");
  EXPECT_EQ(first.key, "k");
  EXPECT_EQ(first.context, context);
  EXPECT_EQ(facade.take_pending("k").context, std::nullopt);
}

TEST_F(FacadeTest, CloseOthersFirstClosesBeforeAnythingElseEvenWhenNothingIsShown) {
  facade.worker(note("a"), false);
  facade.worker(note("b"), true);
  facade.worker(note("a"), true);  // a duplicate: the close still happens
  EXPECT_EQ(posted(), (std::vector<std::string>{"a", "close all", "b", "close all"}));
}

TEST_F(FacadeTest, TheIconComesFromTheContextWhenNoneIsGiven) {
  using Icon = std::optional<NotificationIcon>;
  struct Case {
    const char* name;
    std::optional<NotificationContext> context;
    Icon icon;
  };
  const auto lists = [](std::vector<std::string> apps) {
    return NotificationContext::lists({"x"}, std::move(apps), {"y"});
  };
  for (const Case& c : std::vector<Case>{
           {"no context", std::nullopt, std::nullopt},
           {"text", NotificationContext::plain_text("t"), std::nullopt},
           {"calendar event", NotificationContext::calendar_event("e"),
            NotificationIcon::badged(IconSource::default_icon(), IconSource::calendar())},
           {"first usable entry", lists({"pid:12", "", "C:\\Zoom\\zoom.exe", "zoom"}),
            NotificationIcon::file("C:\\Zoom\\zoom.exe")},
           {"drive letter alone", lists({"C:"}), NotificationIcon::app("C:")},
           {"only pids", lists({"pid:1", "pid:2"}), std::nullopt},
           {"absolute path", lists({"/usr/bin/zoom"}), NotificationIcon::file("/usr/bin/zoom")},
           {"home path", lists({"~\\apps\\x"}), NotificationIcon::file("~\\apps\\x")},
           {"network path", lists({"\\\\server\\x"}), NotificationIcon::file("\\\\server\\x")},
           {"one-byte name", lists({"~"}), NotificationIcon::app("~")},
           {"application id", lists({"us.zoom.xos"}), NotificationIcon::app("us.zoom.xos")},
       }) {
    clear();
    facade.worker(note(std::nullopt, c.context), false);
    ASSERT_EQ(requests().size(), 1u) << c.name;
    EXPECT_EQ(requests()[0].icon, c.icon) << c.name;
  }
  clear();
  Notification given = note(std::nullopt, NotificationContext::calendar_event("e"));
  given.icon = NotificationIcon::symbol("video");
  facade.worker(given, false);
  EXPECT_EQ(requests()[0].icon, NotificationIcon::symbol("video"));
}

TEST_F(FacadeTest, TwoWorkersRacingWithOneKeyShowOnePopup) {
  constexpr int kKeys = 200;
  for (int i = 0; i < kKeys; ++i) {
    std::barrier start(2);
    auto race = [&] {
      start.arrive_and_wait();
      facade.worker(note("race-" + std::to_string(i)), false);
    };
    std::thread a(race), b(race);
    a.join();
    b.join();
  }
  EXPECT_EQ(posted().size(), static_cast<size_t>(kKeys));
}

TEST(NotificationWorkers, WorkersStillHandingOverArePostedAndJoinedBeforeTheirOwnerLetsGo) {
  // A poster slow to return, as the first one waits for the UI thread to
  // start: it waits until the join has returned, or a moment when the join
  // waits for it.
  VirtualClock clock;
  std::atomic<bool> joined{false};
  std::atomic<int> posted{0};
  NotificationFacade facade{clock, [&](std::optional<NotificationRequest>) {
                              const auto until = std::chrono::steady_clock::now() + 200ms;
                              while (!joined && std::chrono::steady_clock::now() < until) {
                                std::this_thread::sleep_for(1ms);
                              }
                              ++posted;
                            }};
  {
    NotificationWorkers workers(facade);
    for (int i = 0; i < 3; ++i) workers.spawn(note("k" + std::to_string(i)), false);
    EXPECT_EQ(workers.join_within(30s), 0u);
    joined = true;
    EXPECT_EQ(posted.load(), 3) << "a worker outlived the join";

    // Those left running when the owner goes are joined by it.
    joined = false;
    workers.spawn(note("k3"), false);
  }
  joined = true;
  EXPECT_EQ(posted.load(), 4);
}

}  // namespace
}  // namespace velmor::notification
