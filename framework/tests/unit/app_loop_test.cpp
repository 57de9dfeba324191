#include "framework/app.hpp"
#include "framework/event_loop.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "end_of_application.hpp"
#include "util/late_threads.hpp"

namespace velmor::framework {
namespace {

struct Counter {
  static constexpr std::string_view kRegistryName = "test::Counter";
  std::atomic<int> value{0};
};

TEST(EventLoop, SetupRunsFirstThenTasksFromAnyThreadInOrderUntilExit) {
  std::vector<std::string> seen;
  Builder builder;
  builder.manage(std::make_shared<Counter>());
  builder.setup([&](AppHandle app) -> Status {
    seen.push_back("setup");
    std::thread([app] {
      for (int i = 0; i < 100; ++i) {
        app.run_on_main_thread([app, i] {
          EXPECT_TRUE(on_main_thread());
          app.state<Counter>().value += i == app.state<Counter>().value ? 1 : 1000;
        });
      }
      app.exit(3);
    }).detach();
    return {};
  });
  App app = std::move(builder).build_headless(Context{});
  post_to_main([&] { seen.push_back("posted before run"); });
  EXPECT_EQ(app.run(), 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"posted before run", "setup"}));
  EXPECT_EQ(app.handle().state<Counter>().value, 100);  // all ran, in the order posted
}

TEST(EventLoop, EventsReachTheProgramsListenersOnTheMainThread) {
  App app = Builder().build_headless(Context{});
  AppHandle handle = app.handle();
  std::vector<Json> heard;
  const uint64_t id = handle.listen("velmor://action", [&](const Json& payload) {
    EXPECT_TRUE(on_main_thread());
    heard.push_back(payload);
  });
  std::thread([handle] { handle.emit("velmor://action", Json{{"action", "end"}}); }).join();
  handle.emit("other", Json(1));
  ASSERT_TRUE(run_until([&] { return !heard.empty(); }, std::chrono::seconds(5)));
  handle.unlisten(id);
  handle.emit("velmor://action", Json{{"action", "again"}});
  run_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(heard, (std::vector<Json>{Json{{"action", "end"}}}));
}

TEST(EventLoop, WithoutAToolkitNoWindowIsBuilt) {
  App app = Builder().build_headless(Context{});
  auto w = WindowBuilder("main", WebviewUrl::local("index.html")).build(app.handle());
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text, "this application has no windowing toolkit");
}

TEST(EventLoopDeathTest, AFailingSetupHookStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Builder builder;
        builder.setup([](AppHandle) -> Status { return fail("no main window"); });
        App app = std::move(builder).build_headless(Context{});
        app.run();
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: no main window");
}

TEST(ManagedStates, RegisteringATypeTwiceIsFatal) {
  Builder builder;
  builder.manage(std::make_shared<Counter>());
  EXPECT_THROW(builder.manage(std::make_shared<Counter>()), PanicError);
}

// A thread that holds the application and waits until it is asked to stop,
// then uses the application once more and notes that it ended.
Thread waiting_thread(AppHandle app, std::atomic<bool>& ended) {
  auto t = Thread::spawn({}, [app, &ended](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    app.state<Counter>().value += 1;
    ended = true;
  });
  if (!t) throw std::runtime_error(t.error().text);
  return std::move(*t);
}

TEST(AppThreads, AnOwnedThreadEndsBeforeTheApplicationAndDoesNotKeepItAlive) {
  std::atomic<bool> ended{false};
  std::weak_ptr<detail::AppCore> core;
  {
    Builder builder;
    builder.manage(std::make_shared<Counter>());
    App app = std::move(builder).build_headless(Context{});
    core = app.handle().core();
    app.handle().own_thread(waiting_thread(app.handle(), ended));
    EXPECT_FALSE(ended);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(core.expired());

  // Handed over after the shutdown: stopped and joined at once.
  std::atomic<bool> late_ended{false};
  AppHandle kept;
  {
    Builder builder;
    builder.manage(std::make_shared<Counter>());
    App app = std::move(builder).build_headless(Context{});
    kept = app.handle();
  }
  kept.own_thread(waiting_thread(kept, late_ended));
  EXPECT_TRUE(late_ended);
}

using velmor::testing::EndOfApplication;

// Threads of the application's work, kept by a state as the program keeps
// its loops.
struct Loops {
  static constexpr std::string_view kRegistryName = "test::Loops";
  std::vector<AppThread> threads;
};

// Work that holds the application while it waits to be stopped.
AppThread holding_thread(const AppHandle& app) {
  auto t = AppThread::spawn(app, {}, [app](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    app.state<Counter>().value += 1;
  });
  if (!t) throw std::runtime_error(t.error().text);
  return std::move(*t);
}

// The shutdown stops and joins the application's work before it lets go of
// the states: the application ends on the main thread, though that work held
// it to the last.
TEST(AppThreads, TheShutdownJoinsThemSoTheApplicationEndsOnTheMainThread) {
  auto end = std::make_shared<EndOfApplication>();
  std::future<std::thread::id> ended_on = end->ended_on.get_future();
  {
    Builder builder;
    builder.manage(std::make_shared<Counter>());
    builder.manage(std::make_shared<Loops>());
    builder.manage(std::move(end));
    App app = std::move(builder).build_headless(Context{});
    for (int i = 0; i < 3; ++i) {
      app.handle().state<Loops>().threads.push_back(holding_thread(app.handle()));
    }
  }
  ASSERT_EQ(ended_on.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(ended_on.get(), std::this_thread::get_id());

  // Started after the shutdown: asked to stop at once.
  AppHandle kept;
  {
    Builder builder;
    builder.manage(std::make_shared<Counter>());
    App app = std::move(builder).build_headless(Context{});
    kept = app.handle();
  }
  {
    AppThread late = holding_thread(kept);
    late.join();
  }
  EXPECT_EQ(kept.state<Counter>().value, 1);
}

// Threads that do not stop are waited for no longer than the shutdown's
// limit in all, however many there are: each goes to the process's keeper.
TEST(AppThreads, TheShutdownWaitsNoLongerThanItsLimitForThreadsThatRunOn) {
  constexpr int kStuckOfEachKind = 4;
  std::latch release(1);
  std::atomic<bool> shut_down{false};
  auto stuck = [&release](std::stop_token) { release.wait(); };
  std::chrono::steady_clock::duration took{};
  {
    Builder builder;
    builder.manage(std::make_shared<Loops>());
    App app = std::move(builder).build_headless(Context{});
    for (int i = 0; i < kStuckOfEachKind; ++i) {
      auto owned = Thread::spawn({}, stuck);
      ASSERT_TRUE(owned);
      app.handle().own_thread(std::move(*owned));
      auto work = AppThread::spawn(app.handle(), {}, stuck);
      ASSERT_TRUE(work);
      app.handle().state<Loops>().threads.push_back(std::move(*work));
    }
    // Lets them go after a long while, should the shutdown wait for them
    // without end.
    std::thread releaser([&] {
      for (int i = 0; i < 20000 && !shut_down; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      release.count_down();
    });
    const auto asked = std::chrono::steady_clock::now();
    { App gone = std::move(app); }
    took = std::chrono::steady_clock::now() - asked;
    shut_down = true;
    releaser.join();
  }
  EXPECT_GE(took, Runtime::kShutdownWait);
  // A wide margin for a loaded machine; waiting the limit for each thread
  // in turn would take eight times it.
  EXPECT_LT(took, 4 * Runtime::kShutdownWait);
  EXPECT_TRUE(late_threads().join_all(std::chrono::seconds(30)).empty());
}

}  // namespace
}  // namespace velmor::framework
