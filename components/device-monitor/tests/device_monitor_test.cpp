#include "device-monitor/device_monitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "util/log.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;
using Kind = DeviceEvent::Kind;

std::vector<DeviceEvent> drain(Receiver<DeviceEvent>& rx) {
  std::vector<DeviceEvent> out;
  while (auto e = rx.try_recv()) out.push_back(*e);
  return out;
}

TEST(DeviceEvent, TextForm) {
  EXPECT_EQ(debug_text(DeviceEvent::default_input_changed()), "DefaultInputChanged");
  EXPECT_EQ(debug_text(DeviceEvent::default_output_changed(true)),
            "DefaultOutputChanged { headphone: Some(true) }");
  EXPECT_EQ(debug_text(DeviceEvent::default_output_changed(std::nullopt)),
            "DefaultOutputChanged { headphone: None }");
  EXPECT_EQ(debug_text(DeviceEvent::device_list_changed()), "DeviceListChanged");
}

TEST(HeadphoneOutput, FormFactorFirstThenThePort) {
  struct Case {
    std::optional<std::string> form_factor;
    std::optional<std::string> port;
    std::optional<bool> headphone;
  } cases[] = {
      {"headphone", std::nullopt, true},
      {"headset", "analog-output-speaker", true},
      {"internal", "analog-output-headphones", false},
      {std::nullopt, "analog-output-headphones", true},
      {std::nullopt, "hdmi-output-0", false},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_headphone_output(c.form_factor, c.port), c.headphone);
  }
}

TEST(Debounce, ABurstIsSentOnceAKindInFirstSeenOrder) {
  VirtualClock clock;
  auto [raw_tx, raw_rx] = make_channel<DeviceEvent>();
  auto [out_tx, out_rx] = make_channel<DeviceEvent>();
  for (const auto& e :
       {DeviceEvent::default_output_changed(false), DeviceEvent::default_input_changed(),
        DeviceEvent::default_input_changed(), DeviceEvent::default_output_changed(true),
        DeviceEvent::default_input_changed()}) {
    raw_tx.send(e);
  }
  std::thread debouncer([&, rx = std::move(raw_rx), tx = std::move(out_tx)]() mutable {
    debounce_device_events(std::move(rx), std::move(tx), clock);
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_TRUE(drain(out_rx).empty());  // held until the burst is over
  clock.advance(DEVICE_EVENT_DEBOUNCE);
  EXPECT_EQ(out_rx.recv(), DeviceEvent::default_output_changed(true));
  EXPECT_EQ(out_rx.recv(), DeviceEvent::default_input_changed());

  // A later change is a burst of its own; closing the input sends what is
  // held and ends the debouncer.
  raw_tx.send(DeviceEvent::device_list_changed());
  raw_tx.close();
  debouncer.join();
  EXPECT_EQ(drain(out_rx), std::vector<DeviceEvent>{DeviceEvent::device_list_changed()});
  EXPECT_FALSE(out_rx.recv());  // closed
}

// A watcher the test drives: notices go out when the test says so.
class FakeWatcher final : public DeviceWatcher {
 public:
  struct Shared {
    std::atomic<bool> running{false};
    std::atomic<bool> stopped{false};
    Sender<DeviceEvent> inject;
    Receiver<DeviceEvent> injected;
  };
  explicit FakeWatcher(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void run(std::stop_token stop, const std::function<void(DeviceEvent)>& notice) override {
    shared_->running = true;
    while (auto e = shared_->injected.recv(stop)) notice(*e);
    shared_->stopped = true;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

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
    shared->inject.send(DeviceEvent::default_input_changed());
    auto first = rx.recv();  // after the debounce time
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, Kind::DefaultInputChanged);
  }
  EXPECT_TRUE(shared->stopped.load());
  EXPECT_FALSE(rx.recv());
}

class DefaultInputListenerTest : public ::testing::Test {
 protected:
  // Runs the listener over `events` (then a closed channel).
  void listen(const std::vector<DeviceEvent>& events) {
    auto [tx, rx] = make_channel<DeviceEvent>();
    for (const auto& e : events) tx.send(e);
    tx.close();
    auto [monitor_tx, monitor_rx] = make_channel<DeviceEvent>();
    DeviceMonitorHandle monitor =
        spawn_device_monitor(std::move(monitor_tx), std::make_unique<FakeWatcher>(shared));
    watch_default_input(std::move(rx), std::move(monitor),
                        {[&] { return recording; }, [&] { return own_handoff; },
                         [&](std::string_view action) { actions.emplace_back(action); }});
  }

  std::shared_ptr<FakeWatcher::Shared> shared = fake_shared();
  bool recording = true;
  bool own_handoff = false;
  std::vector<std::string> actions;
  log::Capture logs;
};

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

TEST_F(DefaultInputListenerTest, KeepsQuietAboutTheCapturesOwnHandoff) {
  own_handoff = true;
  listen({DeviceEvent::default_input_changed()});
  EXPECT_TRUE(actions.empty());
  auto kept = logs.find("default input changed by the capture's own Bluetooth handoff; kept");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->level, log::Level::Info);
  EXPECT_EQ(kept->target, "velmor_desktop::system");
}

}  // namespace
}  // namespace velmor::audio
