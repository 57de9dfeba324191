// The page asks the audio server for the microphones while the event loop
// keeps turning: audio_devices waits for the server off the loop, on the
// program's one connection for such questions.
#include <gtest/gtest.h>

#include <chrono>

#include "app/commands/dispatcher.hpp"
#include "app/commands/registry.hpp"
#include "audio-actual/mic_devices.hpp"
#include "framework/app.hpp"
#include "framework/event_loop.hpp"
#include "loop_gaps.hpp"
#include "support/pulse_test_env.hpp"

namespace velmor::app {
namespace {

using framework::Json;
using velmor::testing::LoopGaps;

class AudioDevicesCommand : public audio::testing::PulseTestEnv {};

// The calls reach the dispatcher on the event loop, as the page's bridge
// hands them over, and their answers go back to the page on it.
TEST_F(AudioDevicesCommand, FourHundredCallsAtOnceNeverStallTheEventLoop) {
  constexpr size_t kCalls = 400;
  framework::Context context;
  context.identifier = "app.velmor.test";
  framework::App app = framework::Builder().build_headless(std::move(context));
  const auto registry = commands::build_command_registry();
  std::vector<Json> answers;
  size_t failures = 0;
  const auto call_at_once = [&](size_t calls) {
    answers.clear();
    for (size_t i = 0; i < calls; ++i) {
      framework::post_to_main([&, handle = app.handle()] {
        framework::PageCall call;
        call.command = "audio_devices";
        call.payload = Json::object();
        call.webview = framework::WebviewRef({}, "main", 0);
        call.resolver = framework::Resolver::to([&](bool ok, const Json& value) {
          framework::post_to_main([&, ok, value] {
            if (ok) {
              answers.push_back(value);
            } else {
              ++failures;
            }
          });
        });
        EXPECT_TRUE(commands::dispatch_page_command(registry, handle, call));
      });
    }
    return framework::run_until([&] { return answers.size() + failures == calls; },
                                std::chrono::seconds(60));
  };
  // A first few calls bring in what the loop runs (the pages of its code,
  // the program's connection to the server), which a loaded disk may take
  // its time over.
  ASSERT_TRUE(call_at_once(8));

  LoopGaps gaps;
  gaps.restart();
  ASSERT_TRUE(call_at_once(kCalls));
  const auto longest = gaps.longest();
  EXPECT_EQ(failures, 0u);
  const Json expected = {{"default", audio::default_mic_name()},
                         {"mics", audio::list_mic_devices()}};
  for (const auto& answer : answers) EXPECT_EQ(answer, expected);
  EXPECT_LT(longest, std::chrono::milliseconds(100))
      << "the event loop stood still for "
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
}

}  // namespace
}  // namespace velmor::app
