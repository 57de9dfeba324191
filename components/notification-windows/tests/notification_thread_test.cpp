// The UI thread on a fake window system: the first post waits for the
// thread to be ready, posts queued before a wake-up are handled by one drain
// in the order sent, and close-all closes every pop-up without answers.
#include "notification_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "answer_recorder.hpp"
#include "fake_icon_shell.hpp"
#include "fake_popup_backend.hpp"

namespace velmor::notification {
namespace {

using testing::AnswerRecorder;
using testing::FakeIconShell;
using testing::FakePopupBackend;
using Calls = std::vector<std::string>;

// Holds a thread at a point until the test opens it.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(m_);
    waiting_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool wait_until_someone_waits() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool waiting_ = false;
  bool open_ = false;
};

NotificationRequest request(const std::string& key) {
  NotificationRequest r;
  r.title = key;
  r.body = "body";
  r.key = key;
  return r;
}

class NotificationThreadTest : public ::testing::Test {
 protected:
  // A thread whose backend is `backend` (owned by the test) and whose start
  // runs `on_open` on the UI thread first.
  std::unique_ptr<NotificationThread> start(std::function<void()> on_open = {}) {
    return std::make_unique<NotificationThread>(NotificationThread::Options{
        [this, on_open] {
          if (on_open) on_open();
          return std::unique_ptr<PopupBackend>(new Borrowed(backend));
        },
        [] { return std::unique_ptr<IconShell>(new FakeIconShell()); },
        &clock,
    });
  }

  // Hands the UI thread the test's backend without giving it away.
  class Borrowed final : public PopupBackend {
   public:
    explicit Borrowed(FakePopupBackend& b) : b_(b) {}
    std::optional<WorkArea> work_area() override { return b_.work_area(); }
    int dpi() override { return b_.dpi(); }
    std::optional<WindowId> create_window(int32_t x, int32_t y, int32_t w, int32_t h) override {
      return b_.create_window(x, y, w, h);
    }
    void show_window(WindowId id) override { b_.show_window(id); }
    void move_window(WindowId id, int32_t x, int32_t y, int32_t w, int32_t h) override {
      b_.move_window(id, x, y, w, h);
    }
    void destroy_window(WindowId id) override { b_.destroy_window(id); }
    void paint(WindowId id, int32_t w, int32_t h, const std::function<void(cairo_t*, bool)>& draw,
               std::optional<Rect> part) override {
      b_.paint(id, w, h, draw, part);
    }
    std::optional<WindowId> create_menu_window(int32_t x, int32_t y, int32_t w,
                                               int32_t h) override {
      return b_.create_menu_window(x, y, w, h);
    }
    std::optional<std::pair<int32_t, int32_t>> pointer_position() override {
      return b_.pointer_position();
    }
    int connection_fd() override { return b_.connection_fd(); }
    std::optional<BackendEvent> next_event() override { return b_.next_event(); }
    void flush() override { b_.flush(); }

   private:
    FakePopupBackend& b_;
  };

  FakePopupBackend backend;
  VirtualClock clock;
};

TEST_F(NotificationThreadTest, TheFirstPostAndPostsDuringTheStartWaitUntilTheThreadIsReady) {
  Gate opening;
  auto thread = start([&] { opening.pass(); });
  std::atomic<int> returned{0};
  std::thread first([&] {
    thread->post(request("a"));
    ++returned;
  });
  ASSERT_TRUE(opening.wait_until_someone_waits());
  std::thread second([&] {
    thread->post(request("b"));
    ++returned;
  });
  // Neither post can return while the UI thread is still opening its display.
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(returned.load(), 0);
  }
  opening.open();
  first.join();
  second.join();
  EXPECT_TRUE(backend.wait_for([](const Calls& c) {
    return std::count_if(c.begin(), c.end(), [](auto& s) { return s.rfind("create", 0) == 0; }) ==
           2;
  }));
}

TEST_F(NotificationThreadTest, PostsQueuedBeforeAWakeUpAreHandledByOneDrainInOrder) {
  auto thread = start();
  Gate creating;
  std::atomic<bool> first_create{true};
  backend.set_on_create([&] {
    if (first_create.exchange(false)) creating.pass();
  });
  thread->post(request("a"));
  ASSERT_TRUE(creating.wait_until_someone_waits());
  // The UI thread is busy with "a": these wait in the channel.
  thread->post(request("b"));
  thread->post(std::nullopt);
  thread->post(request("c"));
  thread->post(request("d"));
  backend.clear_calls();
  creating.open();

  ASSERT_TRUE(backend.wait_for(
      [](const Calls& c) { return std::find(c.begin(), c.end(), "flush") != c.end(); }));
  // Up to the first flush, one drain: "a", "b", the close of both without
  // answers, then "c" and "d" alone from the top.
  Calls order;
  for (const auto& call : backend.calls()) {
    if (call == "flush") break;
    if (call.rfind("create", 0) == 0 || call.rfind("destroy", 0) == 0) order.push_back(call);
  }
  EXPECT_EQ(order, (Calls{"create 1536,15 360x64", "create 1536,89 360x64", "destroy 1",
                          "destroy 2", "create 1536,15 360x64", "create 1536,89 360x64"}));
}

TEST_F(NotificationThreadTest, CloseAllAnswersNothingAndAnEmptyWakeUpDoesNothing) {
  AnswerRecorder answers;
  auto thread = start();
  thread->post(std::nullopt);  // nothing shown yet
  thread->post(request("a"));
  thread->post(request("b"));
  ASSERT_TRUE(backend.wait_for([](const Calls& c) {
    return std::count_if(c.begin(), c.end(), [](auto& s) { return s.rfind("show", 0) == 0; }) == 2;
  }));
  thread->post(std::nullopt);
  ASSERT_TRUE(backend.wait_for([](const Calls& c) {
    return std::count_if(c.begin(), c.end(), [](auto& s) { return s.rfind("destroy", 0) == 0; }) ==
           2;
  }));
  thread.reset();  // joins the UI thread: nothing can still be answered
  EXPECT_TRUE(answers.answers().empty());
}

// The process stops its UI thread at exit: a thread that can stop is joined
// and later posts are dropped; one busy in a call that does not return is
// left running once the limit has passed, so the exit never hangs on it.
TEST_F(NotificationThreadTest, AStopWithALimitJoinsAThreadThatEndsAndGivesUpOnOneThatHangs) {
  {
    auto thread = start();
    thread->post(request("a"));
    ASSERT_TRUE(backend.wait_for([](const Calls& c) {
      return std::find(c.begin(), c.end(), "show 1") != c.end();
    }));
    EXPECT_TRUE(thread->stop_within(std::chrono::seconds(30)));
    const Calls before = backend.calls();
    thread->post(request("b"));  // the thread has been joined: nothing can follow
    EXPECT_EQ(backend.calls(), before);
  }

  Gate creating;
  backend.set_on_create([&] { creating.pass(); });
  auto thread = start();
  thread->post(request("c"));
  ASSERT_TRUE(creating.wait_until_someone_waits());
  EXPECT_FALSE(thread->stop_within(std::chrono::milliseconds(50)));
  creating.open();
  thread.reset();  // the stop was requested: the thread ends once it is free
}

}  // namespace
}  // namespace velmor::notification
