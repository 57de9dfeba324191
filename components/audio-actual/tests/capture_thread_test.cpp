/*
 * Runs one thread body that returns and one that panics: joining gives nothing for the first and a
 * rethrowable exception for the second.
 */
#include "audio-actual/capture_thread.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "util/panic.hpp"

namespace velmor::audio {
namespace {

TEST(CaptureThread, JoinAnswersHowTheBodyEnded) {
  auto quiet = take_panic_hook();
  // The panic below is deliberate, so a silent hook replaces the current one until the end.
  set_panic_hook([](const PanicInfo&) {});

  auto normal = CaptureThread::spawn([] {});
  ASSERT_TRUE(normal);
  EXPECT_FALSE(join_capture_thread(std::move(*normal)).has_value());

  auto failing = CaptureThread::spawn([] { panic("device layer gave up"); });
  ASSERT_TRUE(failing);
  auto payload = join_capture_thread(std::move(*failing));
  ASSERT_TRUE(payload.has_value());
  try {
    std::rethrow_exception(*payload);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "device layer gave up");
  }
  set_panic_hook(std::move(quiet));
}

}  // namespace
}  // namespace velmor::audio
