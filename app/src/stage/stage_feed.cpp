/*
 * Sends JPEG pictures of one chosen window to the main window from a background thread. A counter
 * in Feed decides which publisher is current: each start or stop raises it, and a thread holding
 * an older number quits at its next cycle. A start needs an id from the last offered list; it
 * raises the counter, spawns the publisher and then joins those that have finished. A publisher
 * also ends, with a "gone" event, when its window disappears or stays unreadable.
 */
#include "app/stage/stage_feed.hpp"

#include <algorithm>

#include "app/feed.hpp"
#include "detect/window_capture.hpp"
#include "framework/json.hpp"
#include "util/panic.hpp"

namespace velmor::app {

namespace {

constexpr std::string_view kMain = "main";

std::shared_ptr<WindowFrameSource> frame_source(const framework::AppHandle& app) {
  if (app.try_state<WindowFrameSource>()) return app.states().shared_state<WindowFrameSource>();
  return x11_window_frame_source();
}

// The publisher's cycles, until its generation is stale or its window gone.
void run_stage_frame_publisher(const framework::WeakAppHandle& weak, uint64_t generation,
                               uint32_t id, WindowFrames& frames, Clock& clock,
                               std::stop_token stop) {
  std::optional<std::vector<uint8_t>> previous;
  int unreadable = 0;  // cycles in a row
  while (!stop.stop_requested()) {
    // The thread keeps only a weak handle and takes a strong one for each cycle, so it ends
    // quietly once the app is gone.
    const framework::AppHandle app = weak.lock();
    if (!app) return;
    // A newer start or a stop ends this publisher without a "gone" event, as its window may still
    // be there.
    if (app.state<Feed>().generation.load() != generation) return;
    const Instant started = clock.now();
    auto gone = [&] {
      app.emit_to(std::string(kMain), std::string(kStageFrameGoneEvent), framework::Json(id));
    };
    auto ids = frames.window_ids();
    // A failed window listing ends the feed just as a missing id does.
    if (!ids || std::find(ids->begin(), ids->end(), id) == ids->end()) return gone();
    auto sample = frames.capture(id);
    // Counts unreadable captures in a row. A good capture or another kind of failure resets it:
    // unreadable, unreadable, other error leaves 0.
    unreadable = !sample && sample.error().unreadable ? unreadable + 1 : 0;
    if (unreadable >= kUnreadableCyclesAtMost) return gone();
    // Nothing is stored at first, so the first capture always counts as new; after that an
    // unchanged picture is not sent again.
    if (sample && previous != *sample) {
      // Stored before encoding: a picture that cannot be encoded is not
      // tried again while it stays the same.
      previous = std::move(*sample);
      if (auto frame = frames.encode_last()) {
        app.emit_to(std::string(kMain), std::string(kStageFrameEvent),
                    framework::Json{{"id", id},
                                    {"jpeg", detect::base64_encode(frame->jpeg)},
                                    {"width", frame->width},
                                    {"height", frame->height}});
      }
    }
    const Duration elapsed = clock.now() - started;
    // Sleeps only for what is left of the period; a cycle that took longer is followed by the next
    // at once.
    if (elapsed < kStageFramePeriod && !clock.sleep_for(kStageFramePeriod - elapsed, stop)) return;
  }
}

}  // namespace

// Shrinks to the maximum width and keeps the proportions, rounding down: twice the maximum width
// and 1081 high gives 540. The product is 64-bit so it cannot overflow, the height stays at least
// 1, and a zero width returns early, before the division.
FrameSize feed_frame_size(FrameSize capture) {
  if (capture.width <= kStageFrameMaxWidth) return capture;
  const uint64_t h = static_cast<uint64_t>(capture.height) * kStageFrameMaxWidth / capture.width;
  return {kStageFrameMaxWidth, static_cast<uint32_t>(std::max<uint64_t>(1, h))};
}

// Replaces the earlier offer, so an id found only in an older list is refused from now on.
void offer_shareable_windows(const framework::AppHandle& app,
                             const std::vector<ShareableWindow>& list) {
  std::vector<uint32_t> ids;
  for (const auto& w : list) ids.push_back(w.id);
  if (auto offered = app.state<Feed>().offered.lock(); !offered.poisoned()) {
    *offered = std::move(ids);
  }
}

Status start_stage_feed(const framework::AppHandle& app, uint32_t id, Clock& clock) {
  Feed& feed = app.state<Feed>();
  {
    auto offered = feed.offered.lock();
    if (std::find(offered->begin(), offered->end(), id) == offered->end()) {
      return fail(std::string(kNotOffered));
    }
  }
  // Raised before the new thread exists, so a running publisher is already stale when its
  // successor starts.
  const uint64_t generation = ++feed.generation;
  if (auto current = feed.current.lock(); !current.poisoned()) *current = id;

  // Set as the last step of the thread's body, which lets a later start pick out finished threads
  // without waiting on running ones.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<WindowFrames> frames = frame_source(app)->open();
  auto thread = framework::AppThread::spawn(app, {},
                                            [weak = framework::WeakAppHandle(app), generation, id,
                                             frames, ended, &clock](std::stop_token stop) {
                                              run_stage_frame_publisher(weak, generation, id,
                                                                        *frames, clock, stop);
                                              *ended = true;
                                            });
  if (!thread) panic("failed to spawn thread: " + thread.error().text);
  std::vector<Feed::Publisher> finished;
  {
    auto publishers = feed.publishers.lock();
    // Running publishers move to the front and stay; finished ones are taken out to be joined. A
    // stale one that is still running waits for a later start.
    auto done = std::stable_partition(publishers->begin(), publishers->end(),
                                      [](const Feed::Publisher& p) { return !p.ended->load(); });
    std::move(done, publishers->end(), std::back_inserter(finished));
    publishers->erase(done, publishers->end());
    publishers->push_back({std::move(*thread), ended});
  }
  // Joined outside the lock; their bodies have already returned.
  for (auto& p : finished) p.thread.join();
  return {};
}

// Does not wait for the thread: a cycle already under way may still send one picture.
void stop_stage_feed(const framework::AppHandle& app) {
  Feed& feed = app.state<Feed>();
  ++feed.generation;
  if (auto current = feed.current.lock(); !current.poisoned()) current->reset();
}

}  // namespace velmor::app
