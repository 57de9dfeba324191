// The stage's periodic costs on a display (scripts/test-env run --
// build/bench/stage_bench):
// - the screen watcher's poll: what the main thread does for one 2 s cycle
//   (the XRandR monitors read and keyed) and the comparison with the last
//   keys;
// - one frame publisher cycle on a 1920 x 1080 window: list, capture and
//   change sample when the picture did not change (nothing drawn: the
//   capture knows it without reading the picture); the same when the window
//   was drawn again as it was (the picture read and sampled); and when it
//   changed, plus the scale to 1600, the JPEG and its Base64.
//
// The window is drawn into from a connection of the bench's own, outside the
// timed part of each iteration, as another program would draw.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "app/stage/displays.hpp"
#include "app/stage/screens.hpp"
#include "app/stage/stage_feed.hpp"
#include "detect/window_capture.hpp"
#include "framework/event_loop.hpp"
// Last: Xlib's macros (None, Status) clash with the program's names.
#include <X11/Xlib.h>

namespace {

using namespace velmor;
using namespace std::chrono_literals;

constexpr const char* kTitle = "stage bench window";

framework::App* bench_app() {
  static std::optional<framework::App> app = []() -> std::optional<framework::App> {
    framework::Builder builder;
    framework::Context context;
    context.identifier = "app.velmor.bench";
    auto built = std::move(builder).build(std::move(context));
    if (!built) return std::nullopt;
    return std::move(*built);
  }();
  return app ? &*app : nullptr;
}

void BM_ScreenWatchPoll(benchmark::State& state) {
  auto* app = std::getenv("DISPLAY") ? bench_app() : nullptr;
  if (!app) {
    state.SkipWithError("no display");
    return;
  }
  const std::vector<std::string> last = app::list_screen_keys(app->handle());
  for (auto _ : state) {
    auto keys = app::list_screen_keys(app->handle());
    benchmark::DoNotOptimize(keys == last);
  }
}
BENCHMARK(BM_ScreenWatchPoll)->Unit(benchmark::kMicrosecond);

// A 1920 x 1080 window of this process, shown and painted, and its X id.
std::optional<uint32_t> big_window(framework::App& app) {
  static std::optional<uint32_t> id;
  if (id) return id;
  auto window = framework::WindowBuilder("bench", framework::WebviewUrl::local("index.html"))
                    .title(kTitle)
                    .inner_size(1920, 1080)
                    .decorations(false)
                    .build(app.handle());
  if (!window) return std::nullopt;
  auto capture = detect::open_x11_window_capture();
  if (!capture) return std::nullopt;
  for (int i = 0; i < 100 && !id; ++i) {
    framework::run_until([] { return false; }, 50ms);
    auto windows = (*capture)->list_windows();
    for (uint32_t w : windows ? *windows : std::vector<uint32_t>{}) {
      if (auto title = (*capture)->window_title(w); title && *title == kTitle) id = w;
    }
  }
  return id;
}

enum class Drawing { Nothing, Same, Changed };

// Fills a square in the middle of the window, in one of two colours by
// `turn`, and waits until the server has drawn it.
class Painter {
 public:
  explicit Painter(uint32_t window) : display_(XOpenDisplay(nullptr)), window_(window) {
    if (!display_) return;
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;
    gc_ = XCreateGC(display_, window_, GCSubwindowMode, &values);
  }
  ~Painter() {
    if (!display_) return;
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  bool ready() const { return display_ != nullptr; }
  void paint(uint64_t turn) {
    XSetForeground(display_, gc_, turn % 2 ? 0xff2010 : 0x1020ff);
    XFillRectangle(display_, window_, gc_, 760, 340, 400, 400);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window window_;
  GC gc_ = nullptr;
};

void publisher_cycle(benchmark::State& state, Drawing drawing) {
  auto* app = std::getenv("DISPLAY") ? bench_app() : nullptr;
  auto id = app ? big_window(*app) : std::nullopt;
  if (!id) {
    state.SkipWithError("no display or no window");
    return;
  }
  Painter painter(*id);
  if (!painter.ready()) {
    state.SkipWithError("cannot draw into the window");
    return;
  }
  painter.paint(0);
  auto frames = app::x11_window_frame_source()->open();
  std::vector<uint8_t> previous;
  uint64_t turn = 0;
  for (auto _ : state) {
    if (drawing != Drawing::Nothing) {
      state.PauseTiming();
      painter.paint(drawing == Drawing::Changed ? ++turn : turn);
      state.ResumeTiming();
    }
    auto ids = frames->window_ids();
    if (!ids || std::find(ids->begin(), ids->end(), *id) == ids->end()) {
      state.SkipWithError("the window is gone");
      return;
    }
    auto sample = frames->capture(*id);
    if (!sample) {
      state.SkipWithError(sample.error().text.c_str());
      return;
    }
    const bool same = *sample == previous;
    previous = std::move(*sample);
    if (!same) {
      auto jpeg = frames->encode_last();
      if (jpeg) benchmark::DoNotOptimize(detect::base64_encode(jpeg->jpeg));
    }
  }
}

void BM_PublisherCycleUnchanged(benchmark::State& state) {
  publisher_cycle(state, Drawing::Nothing);
}
void BM_PublisherCycleRedrawnUnchanged(benchmark::State& state) {
  publisher_cycle(state, Drawing::Same);
}
void BM_PublisherCycleChanged(benchmark::State& state) {
  publisher_cycle(state, Drawing::Changed);
}
BENCHMARK(BM_PublisherCycleUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublisherCycleRedrawnUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublisherCycleChanged)->Unit(benchmark::kMillisecond);

}  // namespace
