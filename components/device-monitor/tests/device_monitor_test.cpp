/*
 * Tests the device event path from its smallest parts up to whole threads. Text form, headphone
 * answer and comparison of defaults are checked as plain tables, and the debouncer's queue is
 * given explicit instants. The debounce loop then runs in its own thread on a virtual clock, so a
 * test has to wait until that thread is waiting again before it moves time on. The monitor and
 * listener tests put a fake watcher in place of the system's; its state sits behind a shared
 * pointer, so the test can feed it and look at it after ownership of the watcher has gone to the
 * monitor.
 */
#include "device-monitor/device_monitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "util/log.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;
using Kind = DeviceEvent::Kind;

// Takes what is queued at this moment without blocking. An empty result therefore means something
// only once the sending thread has settled or been joined.
std::vector<DeviceEvent> drain(Receiver<DeviceEvent>& rx) {
  std::vector<DeviceEvent> out;
  while (auto e = rx.try_recv()) out.push_back(*e);
  return out;
}

// An unknown headphone answer is printed as None rather than left out, while the kinds that carry
// no answer print as a bare name.
TEST(DeviceEvent, TextForm) {
  EXPECT_EQ(debug_text(DeviceEvent::default_input_changed()), "DefaultInputChanged");
  EXPECT_EQ(debug_text(DeviceEvent::default_output_changed(true)),
            "DefaultOutputChanged { headphone: Some(true) }");
  EXPECT_EQ(debug_text(DeviceEvent::default_output_changed(std::nullopt)),
            "DefaultOutputChanged { headphone: None }");
  EXPECT_EQ(debug_text(DeviceEvent::device_list_changed()), "DeviceListChanged");
}

// What the user hears through: the active port first (a laptop's jack is a
// port of its speakers' device), then a Bluetooth headset profile, then the
// device's form factor.
TEST(HeadphoneOutput, ThePortFirstThenTheProfileThenTheFormFactor) {
  // The rows set the sources against each other. In the first the form factor says "internal" but
  // the port says headphones, and the port wins. The USB row's port names neither speaker nor
  // headphones, so the form factor decides. HDMI is false by its port alone, whereas a bare device
  // name gives nullopt, which is not the same as false.
  struct Case {
    const char* name;
    OutputDevice output;
    std::optional<bool> headphone;
  } cases[] = {
      {"headphones in a laptop's jack",
       {"alsa_output.pci-0000_00_1f.3.analog-stereo", "analog-output-headphones", "internal", {}},
       true},
      {"the laptop's speakers",
       {"alsa_output.pci-0000_00_1f.3.analog-stereo", "analog-output-speaker", "internal", {}},
       false},
      {"a sound server's own port name", {"sink", "[Out] Headphones", {}, {}}, true},
      {"a Bluetooth headset's port", {"bluez_sink.x", "headset-output", {}, {}}, true},
      {"Bluetooth headphones on A2DP",
       {"bluez_sink.x", "headphone-output", "headphone", "a2dp_sink"},
       true},
      {"a Bluetooth headset profile alone", {"bluez_output.x", {}, {}, "headset-head-unit"}, true},
      {"a Bluetooth speaker", {"bluez_sink.y", "speaker-output", "speaker", "a2dp_sink"}, false},
      {"a USB headset by its form factor", {"usb", "analog-output", "headset", {}}, true},
      {"a form factor alone", {"sink", {}, "headphone", {}}, true},
      {"HDMI", {"hdmi", "hdmi-output-0", {}, {}}, false},
      {"nothing to tell by", {"null", {}, {}, {}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(is_headphone_output(c.output), c.headphone) << c.name;
}

// Headphones plugged into the jack change the default sink's active port,
// not the default sink: that is a new default output too.
TEST(DefaultDeviceChanges, AnotherSinkOrAnotherPortOfTheSameSink) {
  // These two share a device name and differ in the port alone, so comparing names would not tell
  // them apart.
  const OutputDevice speakers{"builtin", "analog-output-speaker", "internal", {}};
  const OutputDevice jack{"builtin", "analog-output-headphones", "internal", {}};
  const OutputDevice hdmi{"hdmi", "hdmi-output-0", {}, {}};
  // With no port, profile or form factor, a change to this sink is still reported, but its answer
  // is nullopt.
  const OutputDevice unknown{"null", {}, {}, {}};
  using E = DeviceEvent;
  // The event lists are compared in order: when both defaults change, the input event has to come
  // before the output event.
  struct Case {
    const char* name;
    DefaultDevices before, now;
    std::vector<DeviceEvent> events;
  } cases[] = {
      {"nothing changed", {"mic", speakers}, {"mic", speakers}, {}},
      {"headphones plugged in",
       {"mic", speakers},
       {"mic", jack},
       {E::default_output_changed(true)}},
      {"headphones pulled out",
       {"mic", jack},
       {"mic", speakers},
       {E::default_output_changed(false)}},
      {"another sink", {"mic", jack}, {"mic", hdmi}, {E::default_output_changed(false)}},
      {"a sink that tells nothing",
       {"mic", speakers},
       {"mic", unknown},
       {E::default_output_changed(std::nullopt)}},
      {"another microphone", {"mic", jack}, {"usb-mic", jack}, {E::default_input_changed()}},
      {"both at once",
       {"mic", speakers},
       {"usb-mic", hdmi},
       {E::default_input_changed(), E::default_output_changed(false)}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(default_device_changes(c.before, c.now), c.events) << c.name;
}

// The debouncer's queue with explicit times: each kind's last event goes out
// one interval after it arrived.
TEST(DeviceDebouncer, SendsEachKindsLastEventOneIntervalAfterItArrived) {
  using Ms = std::chrono::milliseconds;
  const auto input = DeviceEvent::default_input_changed();
  const auto list = DeviceEvent::device_list_changed();
  // The answers differ but the kind is the same, so these events replace one another in the queue.
  auto output = [](std::optional<bool> h) { return DeviceEvent::default_output_changed(h); };
  struct Arrival {
    int at_ms;
    DeviceEvent event;
  };
  // Pairs an event with the time it left, so that comparing the lists checks order, content and
  // timing together.
  struct Sent {
    int at_ms;
    DeviceEvent event;
    bool operator==(const Sent&) const = default;
  };
  // In the third row the input from 0 would be due at 1000, but the input at 600 replaces it and
  // moves the deadline to 1600. The list change from 300 keeps its deadline of 1300 and so leaves
  // first.
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<Sent> sent;
  } cases[] = {
      {"a burst of one kind sends its last event",
       {{0, output(false)}, {200, output(true)}, {400, output(std::nullopt)}},
       {{1400, output(std::nullopt)}}},
      {"kinds are independent and leave by deadline",
       {{0, input}, {500, list}},
       {{1000, input}, {1500, list}}},
      {"a later kind's deadline can come first",
       {{0, input}, {300, list}, {600, input}},
       {{1300, list}, {1600, input}}},
      {"the headphone answer does not make a kind",
       {{0, output(true)}, {999, output(std::nullopt)}},
       {{1999, output(std::nullopt)}}},
      // The entry falls due at the very instant the next event of its kind
      // arrives: it goes out rather than being replaced.
      {"an entry due when an event arrives is sent first",
       {{0, input}, {1000, input}, {1000, list}},
       {{1000, input}, {2000, input}, {2000, list}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceDebouncer debouncer(DEVICE_DEBOUNCE_INTERVAL);
    const Instant t0{};
    std::vector<Sent> sent;
    // Stamps events with the instant the queue was asked about. The times are right because the
    // callers below ask at deadlines and at arrivals.
    auto take_due = [&](Instant now) {
      for (auto& e : debouncer.take_due(now)) {
        sent.push_back({static_cast<int>(std::chrono::duration_cast<Ms>(now - t0).count()), e});
      }
    };
    for (const auto& a : c.arrivals) {
      // Whatever fell due before this arrival left at its own deadline.
      while (auto deadline = debouncer.next_deadline()) {
        // A deadline equal to the arrival is left to the call after this loop; strictly earlier
        // ones are taken here, at their own time.
        if (*deadline >= t0 + Ms(a.at_ms)) break;
        take_due(*deadline);
      }
      // Has to come before add(). In the last row the input due at 1000 would otherwise be
      // replaced by the one arriving at 1000, and the first send would be lost.
      take_due(t0 + Ms(a.at_ms));
      debouncer.add(a.event, t0 + Ms(a.at_ms));
    }
    while (auto deadline = debouncer.next_deadline()) take_due(*deadline);
    // By now the queue has been emptied deadline by deadline, so an event too many shows up as
    // well as a missing one.
    EXPECT_EQ(sent, c.sent);
  }
}

// Runs the real loop in a thread while the test holds the two outer channel ends: it sends raw
// events in and reads debounced ones out.
class DebounceLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [raw_tx, raw_rx] = make_channel<DeviceEvent>(RAW_DEVICE_EVENT_CAPACITY);
    auto [out_tx, out_rx] = make_channel<DeviceEvent>();
    raw_ = std::move(raw_tx);
    out_ = std::move(out_rx);
    // The thread takes over the loop's two channel ends, and the lambda is mutable so that they
    // can be moved on into the call. Once the thread has ended no sender is left on the output
    // side, which is what closes it for the reader.
    debouncer_ = std::thread([this, rx = std::move(raw_rx), tx = std::move(out_tx)]() mutable {
      debounce_device_events(std::move(rx), std::move(tx), DEVICE_DEBOUNCE_INTERVAL, clock_);
    });
    // Waits for the loop's first wait, so that no test sends or advances the clock before the loop
    // is listening.
    settle();
  }
  void TearDown() override {
    // Closing comes before joining, because the closed channel is what ends the loop. A test may
    // have done both already, hence the joinable() check.
    raw_.close();
    if (debouncer_.joinable()) debouncer_.join();
  }
  // Waits until the debouncer has handled what woke it and waits again.
  void settle() { ASSERT_TRUE(clock_.wait_for_waits_begun(++waits_)); }
  // Returns once the loop has taken the event and is waiting again. Its deadline is then based on
  // the current virtual time; without the wait, a following advance() could come first and shift
  // it.
  void send(const DeviceEvent& e) {
    raw_.send(e);
    settle();
  }

  VirtualClock clock_;
  // How many waits the loop must have begun so far. settle() adds one, so it has to be called once
  // per wake-up: one call too many waits for something that does not come, one too few lets a
  // later call return early.
  uint64_t waits_ = 0;
  Sender<DeviceEvent> raw_;
  Receiver<DeviceEvent> out_;
  std::thread debouncer_;
};

// Arrivals at 0 and 200 ms put the deadline at 1200. After 999 ms more the clock stands at 1199
// and nothing may be out; the last millisecond reaches the deadline, and settle() then waits for
// the send to be done.
TEST_F(DebounceLoop, SendsOneIntervalAfterTheLastArrivalOfAKind) {
  send(DeviceEvent::default_output_changed(false));
  clock_.advance(200ms);
  send(DeviceEvent::default_output_changed(true));
  clock_.advance(999ms);
  EXPECT_TRUE(drain(out_).empty());
  clock_.advance(1ms);
  settle();
  EXPECT_EQ(drain(out_), std::vector{DeviceEvent::default_output_changed(true)});
}

// At 300 ms neither entry is due (1000 and 1300), and the clock is not moved again: closing the
// raw channel alone must send both, the earlier deadline first.
TEST_F(DebounceLoop, WhatIsPendingWhenTheMonitorEndsIsSent) {
  send(DeviceEvent::default_input_changed());
  clock_.advance(300ms);
  send(DeviceEvent::device_list_changed());
  raw_.close();
  // Joining first makes the drain below complete, since the loop can send nothing more.
  debouncer_.join();
  EXPECT_EQ(drain(out_), (std::vector{DeviceEvent::default_input_changed(),
                                      DeviceEvent::device_list_changed()}));
  EXPECT_FALSE(out_.recv());  // and the listener's channel closes
}

// A watcher the test drives: notices go out when the test says so.
class FakeWatcher final : public DeviceWatcher {
 public:
  // The flags are atomic because run() sets them on the monitor's thread while the test reads them
  // on its own.
  struct Shared {
    std::atomic<bool> running{false};
    std::atomic<bool> stopped{false};
    Sender<DeviceEvent> inject;
    Receiver<DeviceEvent> injected;
  };
  explicit FakeWatcher(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Blocks until an event, a stop request or a closed channel. `stopped` is set last, so seeing it
  // true means no further notice will follow.
  void run(std::stop_token stop, const std::function<void(DeviceEvent)>& notice) override {
    shared_->running = true;
    while (auto e = shared_->injected.recv(stop)) notice(*e);
    shared_->stopped = true;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// Both ends of the channel live in the same object, so it stays open unless a test closes it. What
// ends the fake watcher in these tests is therefore the stop request.
std::shared_ptr<FakeWatcher::Shared> fake_shared() {
  auto shared = std::make_shared<FakeWatcher::Shared>();
  auto [tx, rx] = make_channel<DeviceEvent>();
  shared->inject = std::move(tx);
  shared->injected = std::move(rx);
  return shared;
}

TEST(DeviceMonitor, DroppingTheHandleStopsTheMonitorAndClosesTheChannel) {
  auto shared = fake_shared();
  auto [tx, rx] = make_channel<DeviceEvent>();
  {
    DeviceMonitorHandle handle =
        spawn_device_monitor(std::move(tx), std::make_unique<FakeWatcher>(shared));
    // Need not wait for the watcher to start: the channel keeps the event until run() reads it.
    shared->inject.send(DeviceEvent::default_input_changed());
    auto first = rx.recv();  // after the debounce time
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, Kind::DefaultInputChanged);
  }
  // Checked without waiting, so destroying the handle must itself wait until the watcher has
  // returned. The recv() after it would block if a sender were still alive.
  EXPECT_TRUE(shared->stopped.load());
  EXPECT_FALSE(rx.recv());
}

class DefaultInputListenerTest : public ::testing::Test {
 protected:
  // Runs the listener over `events` (then a closed channel).
  void listen(const std::vector<DeviceEvent>& events) {
    // All events are queued and the channel is closed beforehand, so the listener can run on the
    // test's own thread and return when it has read them.
    auto [tx, rx] = make_channel<DeviceEvent>();
    for (const auto& e : events) tx.send(e);
    tx.close();
    // A separate channel: the monitor is here to be owned and stopped by the listener, not to
    // supply the events.
    auto [monitor_tx, monitor_rx] = make_channel<DeviceEvent>();
    DeviceMonitorHandle monitor =
        spawn_device_monitor(std::move(monitor_tx), std::make_unique<FakeWatcher>(shared));
    watch_default_input(std::move(rx), std::move(monitor),
                        {[&] { return recording; }, [&] { return own_handoff; },
                         [&](std::string_view action) { actions.emplace_back(action); }});
  }

  std::shared_ptr<FakeWatcher::Shared> shared = fake_shared();
  // The callbacks read these two at call time, so a test sets them before it calls listen().
  bool recording = true;
  bool own_handoff = false;
  std::vector<std::string> actions;
  log::Capture logs;
};

// Three of the five events are input changes, and the other two add no action. The last two stand
// next to each other and still count separately, as no debouncing happens at this stage.
TEST_F(DefaultInputListenerTest, ReportsEveryInputChangeDuringARecording) {
  listen({DeviceEvent::default_input_changed(), DeviceEvent::default_output_changed(true),
          DeviceEvent::device_list_changed(), DeviceEvent::default_input_changed(),
          DeviceEvent::default_input_changed()});
  EXPECT_EQ(actions, std::vector<std::string>(3, "audio_device_changed"));
  // When the channel closes the listener ends and stops its monitor.
  EXPECT_TRUE(shared->stopped.load());
}

TEST_F(DefaultInputListenerTest, IgnoresChangesWithoutARecording) {
  recording = false;
  listen({DeviceEvent::default_input_changed(), DeviceEvent::default_output_changed(false)});
  EXPECT_TRUE(actions.empty());
}

// `recording` stays true here, so the silence comes from the handoff answer alone. The log entry
// is the one trace left of the ignored change.
TEST_F(DefaultInputListenerTest, KeepsQuietAboutTheCapturesOwnHandoff) {
  own_handoff = true;
  listen({DeviceEvent::default_input_changed()});
  EXPECT_TRUE(actions.empty());
  auto kept = logs.find("default input changed by the capture's own Bluetooth handoff; kept");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->level, log::Level::Info);
  EXPECT_EQ(kept->target, "velmor_desktop::system");
}

TEST_F(DefaultInputListenerTest, AStopRequestEndsItWhileTheChannelIsOpenAndStopsTheMonitor) {
  auto [tx, rx] = make_channel<DeviceEvent>();  // `tx` keeps the channel open
  auto [monitor_tx, monitor_rx] = make_channel<DeviceEvent>();
  DeviceMonitorHandle monitor =
      spawn_device_monitor(std::move(monitor_tx), std::make_unique<FakeWatcher>(shared));
  std::stop_source stop;
  std::thread listener([&, rx = std::move(rx), monitor = std::move(monitor)]() mutable {
    watch_default_input(std::move(rx), std::move(monitor),
                        {[] { return true; }, [] { return false; },
                         [&](std::string_view action) { actions.emplace_back(action); }},
                        stop.get_token());
  });
  // May come before the listener has begun to wait; the token remembers the request, so either
  // order ends it.
  stop.request_stop();
  listener.join();  // would hang if only a closed channel ended it
  EXPECT_TRUE(shared->stopped.load());
}

}  // namespace
}  // namespace velmor::audio
