/*
 * Runs watch_output_devices on the test's own thread over a channel that is already filled and
 * closed, which is what lets the call return. An output change becomes a control message carrying
 * its headphone flag, unless the callback says that the capture itself caused the switch. Input
 * and device list changes are neither forwarded nor logged, yet the callback is asked about them
 * too.
 */
#include "velmor-audio/device_watcher.hpp"

#include <gtest/gtest.h>

#include "util/log.hpp"

namespace velmor::audio_plugin {
namespace {

using audio::DeviceEvent;

TEST(DeviceWatcher, ForwardsOutputChangesThatAreNotTheCapturesOwnHandoff) {
  struct Case {
    const char* name;
    DeviceEvent event;
    bool own_handoff;
    std::optional<CaptureControl> sent;
    const char* logged;  // nullptr: nothing
  };
  const Case cases[] = {
      {"to a headphone", DeviceEvent::default_output_changed(true), false,
       CaptureControl::OutputChangedHeadphone, "default_output_changed_retrying_speaker"},
      {"to speakers", DeviceEvent::default_output_changed(false), false,
       CaptureControl::OutputChangedNotHeadphone, "default_output_changed_retrying_speaker"},
      {"to an output nobody can tell", DeviceEvent::default_output_changed(std::nullopt), false,
       CaptureControl::OutputChangedUnknown, "default_output_changed_retrying_speaker"},
      {"during the capture's own hand-off", DeviceEvent::default_output_changed(true), true,
       std::nullopt, "device_switch_ignored_bluetooth_handoff"},
      {"a new default input", DeviceEvent::default_input_changed(), false, std::nullopt, nullptr},
      {"a new device list", DeviceEvent::device_list_changed(), true, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    log::Capture logs;
    // The event is sent before the watcher starts on this same thread, so the channel has to hold
    // it: with a size of 0 a send does not wait for a receiver.
    auto [events_tx, events_rx] = make_channel<DeviceEvent>(0);
    auto [control_tx, control_rx] = make_control_channel();
    events_tx.send(c.event);
    events_tx.close();
    int handoff_checks = 0;
    watch_output_devices(std::move(events_rx), std::move(control_tx), [&] {
      ++handoff_checks;
      return c.own_handoff;
    });

    EXPECT_EQ(handoff_checks, 1) << c.name << ": asked for every event";
    // An empty result means that nothing was forwarded.
    EXPECT_EQ(control_rx.try_recv(), c.sent) << c.name;
    const auto events = logs.events();
    if (!c.logged) {
      EXPECT_TRUE(events.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].message, c.logged) << c.name;
    EXPECT_EQ(events[0].target, "velmor_audio::devices") << c.name;
  }
}

TEST(DeviceWatcher, LogsTheFlagOrTheEventInDebugForm) {
  log::Capture logs;
  auto [events_tx, events_rx] = make_channel<DeviceEvent>(0);
  auto [control_tx, control_rx] = make_control_channel();
  events_tx.send(DeviceEvent::default_output_changed(true));
  events_tx.send(DeviceEvent::default_output_changed(std::nullopt));
  events_tx.close();
  // True for the first event only, so one run takes both paths: the ignored change logs the whole
  // event, the forwarded one just its flag.
  bool own = true;
  watch_output_devices(std::move(events_rx), std::move(control_tx), [&] {
    const bool answer = own;
    own = false;
    return answer;
  });
  ASSERT_EQ(logs.events().size(), 2u);
  EXPECT_EQ(logs.events()[0].field("event"), "DefaultOutputChanged { headphone: Some(true) }");
  EXPECT_EQ(logs.events()[1].field("headphone"), "None");
}

TEST(DeviceWatcher, KeepsWatchingAfterTheCaptureLoopHasEnded) {
  auto [events_tx, events_rx] = make_channel<DeviceEvent>(0);
  auto [control_tx, control_rx] = make_control_channel();
  // With the receiver closed, there is nobody left to take the messages the watcher forwards.
  control_rx.close();
  events_tx.send(DeviceEvent::default_output_changed(false));
  events_tx.send(DeviceEvent::default_output_changed(true));
  events_tx.close();
  int checks = 0;
  watch_output_devices(std::move(events_rx), std::move(control_tx), [&] {
    ++checks;
    return false;
  });
  // A watcher that gave up after the first undelivered message would have asked only once.
  EXPECT_EQ(checks, 2);
}

}  // namespace
}  // namespace velmor::audio_plugin
