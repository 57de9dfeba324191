/*
 * Tests a channel's ordering, closing, blocking, deadlines and notifications, from one thread and
 * across several. Tests of timed waits use a VirtualClock: the test waits for the receiver to
 * register with the clock before it advances time, sends, closes or stops, so the event meets a
 * receiver that is already waiting. The blocked-send test relies on short real sleeps instead.
 */
#include "util/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "util/clock.hpp"

namespace velmor {
namespace {

TEST(Channel, DeliversInOrderAcrossSenders) {
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([p, tx = tx] () mutable {
      for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
    });
  }
  // The test's own sender must go too, or recv would keep waiting after the producers end and the
  // loop below would not finish.
  tx.close();
  // -1 lets each sender's first item, 0, pass the greater-than check.
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.recv()) {
    // The value carries its origin: 2005 is item 5 of sender 2. Order is checked per sender, since
    // the four streams may interleave freely.
    int p = *v / 1000;
    EXPECT_GT(*v % 1000, last[p]) << "per-sender order broken";
    last[p] = *v % 1000;
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 4000);
}

TEST(Channel, CloseSeenAtBothEnds) {
  {
    // Items queued before the last sender left are still delivered, then Closed.
    auto [tx, rx] = make_channel<int>();
    tx.send(1);
    tx.send(2);
    tx.close();
    std::optional<int> v;
    EXPECT_EQ(rx.try_recv(v), RecvStatus::Ok);
    EXPECT_EQ(rx.try_recv(v), RecvStatus::Ok);
    EXPECT_EQ(*v, 2);
    EXPECT_EQ(rx.try_recv(v), RecvStatus::Closed);
    EXPECT_EQ(rx.recv(), std::nullopt);
  }
  {
    // The queue of one is still empty, so Closed cannot be mistaken for Full.
    auto [tx, rx] = make_channel<int>(1);
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.send(1), SendStatus::Closed);
    EXPECT_EQ(tx.try_send(1), SendStatus::Closed);
  }
}

TEST(Channel, BoundedSendBlocksUntilSpaceOrReceiverGone) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), SendStatus::Ok);
  EXPECT_EQ(tx.try_send(2), SendStatus::Ok);
  EXPECT_EQ(tx.try_send(3), SendStatus::Full);

  std::atomic<int> sent_status{-1};
  std::thread blocked([&, tx = tx]() mutable { sent_status = static_cast<int>(tx.send(3)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sent_status.load(), -1) << "send should wait while full";
  // Taking one item frees one of the two places, which lets the waiting send(3) finish.
  EXPECT_EQ(rx.recv(), 1);
  blocked.join();
  EXPECT_EQ(sent_status.load(), static_cast<int>(SendStatus::Ok));

  // The queue is full again, now with 2 and 3.
  std::thread blocked2([&, tx = tx]() mutable { sent_status = static_cast<int>(tx.send(4)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx.close();
  blocked2.join();
  EXPECT_EQ(sent_status.load(), static_cast<int>(SendStatus::Closed));
}

TEST(Channel, ReceiveDeadlineInVirtualTime) {
  VirtualClock clock;
  auto [tx, rx] = make_channel<int>();
  RecvStatus status = RecvStatus::Ok;
  std::thread waiter([&] {
    std::optional<int> v;
    status = rx.recv_for(v, std::chrono::seconds(5), {}, clock);
  });
  // Advancing before the receiver waits would start its five seconds at a later virtual time, and
  // the steps of 4999 ms and 1 ms would not reach the deadline.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(std::chrono::milliseconds(4999));
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(clock.waiters(), 1u) << "woke before the deadline";
  clock.advance(std::chrono::milliseconds(1));
  waiter.join();
  EXPECT_EQ(status, RecvStatus::Timeout);
}

TEST(Channel, ReceiveWakesOnItemCloseOrStop) {
  // Nothing in this test advances the clock, so the one-hour limit cannot produce a Timeout.
  VirtualClock clock;
  {
    auto [tx, rx] = make_channel<int>();
    std::optional<int> v;
    std::thread t([&] { EXPECT_EQ(rx.recv_for(v, std::chrono::hours(1), {}, clock), RecvStatus::Ok); });
    clock.wait_for_waiters(1);
    tx.send(7);
    t.join();
    EXPECT_EQ(v, 7);
  }
  {
    auto [tx, rx] = make_channel<int>();
    std::thread t([&, rx = std::move(rx)]() mutable {
      std::optional<int> v;
      EXPECT_EQ(rx.recv_for(v, std::chrono::hours(1), {}, clock), RecvStatus::Closed);
    });
    clock.wait_for_waiters(1);
    tx.close();
    t.join();
  }
  {
    auto [tx, rx] = make_channel<int>();
    std::stop_source stop;
    std::thread t([&] {
      std::optional<int> v;
      EXPECT_EQ(rx.recv_for(v, std::chrono::hours(1), stop.get_token(), clock), RecvStatus::Stopped);
    });
    clock.wait_for_waiters(1);
    stop.request_stop();
    t.join();
    // Without a deadline too.
    std::thread t2([&] { EXPECT_EQ(rx.recv(stop.get_token()), std::nullopt); });
    // The stop was requested before t2 began, so recv has to notice a stop already made.
    t2.join();
  }
}

// A receiver that waits on one signal for several things is woken by every
// send and by the last sender leaving, never with the channel locked.
TEST(Channel, NotifyWakesTheReceiverOnSendAndOnTheLastSenderLeaving) {
  auto [tx, rx] = make_channel<int>();
  int calls = 0;
  Receiver<int>* receiver = &rx;
  rx.set_notify([&] {
    ++calls;
    EXPECT_GE(receiver->size(), 0u);  // would deadlock if the lock were held
  });
  tx.send(1);
  EXPECT_EQ(tx.try_send(2), SendStatus::Ok);
  // Read right after the sends, without a wait: the callback has to run within the send itself.
  EXPECT_EQ(calls, 2);

  Sender<int> second = tx;
  tx.close();
  EXPECT_EQ(calls, 2) << "another sender is still there";
  second.close();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);

  auto [tx2, rx2] = make_channel<int>();
  int later = 0;
  rx2.set_notify([&] { ++later; });
  rx2.set_notify(nullptr);
  // No notify function is set at this moment, so the queued item must leave later at 0.
  tx2.send(1);
  rx2.set_notify([&] { ++later; });
  rx2.close();
  EXPECT_EQ(tx2.send(2), SendStatus::Closed);
  // The last sender leaves, but the receiver closed first, so even the notify set again stays
  // silent.
  tx2.close();
  EXPECT_EQ(later, 0) << "a removed or closed receiver is not called";
}

}  // namespace
}  // namespace velmor
