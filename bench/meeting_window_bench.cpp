// What following a shared screen costs: the change sample of a 1920 x 1080
// capture with its stability and novelty tests (against a full history),
// the JPEG of that capture, and one meeting-window scan of a GTK window with
// 1,000 accessible buttons. The scan needs the test display and its
// accessibility bus:
//   scripts/test-env run -- build-release/bench/meeting_window_bench
//     --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
// (one command line).
#include <benchmark/benchmark.h>

#include <random>

#include "detect/meeting_windows.hpp"
#include "detect/screen_share.hpp"
#include "support/meeting_window_process.hpp"

namespace velmor::bench {
namespace {

// A screen-like picture: flat areas with some texture, so the encoder has
// edges and smooth parts to code.
detect::RgbaImage screen_picture(uint32_t w, uint32_t h) {
  detect::RgbaImage p{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  std::mt19937 random(7);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = &p.pixels[(size_t{y} * w + x) * 4];
      const bool panel = (x / 240 + y / 135) % 2 == 0;
      px[0] = panel ? 230 : uint8_t(x * 255 / w);
      px[1] = panel ? 230 : uint8_t(y * 255 / h);
      px[2] = uint8_t(120 + random() % 16);
      px[3] = 255;
    }
  }
  return p;
}

void BM_SampleAndChangeTests1080p(benchmark::State& state) {
  const auto picture = screen_picture(1920, 1080);
  std::deque<detect::Sample> history;
  for (size_t i = 0; i < detect::SAMPLER_HISTORY_MAX; ++i) {
    history.emplace_back(detect::SAMPLE_BYTES, uint8_t(i));
  }
  const std::optional<detect::Sample> last = detect::to_rgb8_image(picture);
  for (auto _ : state) {
    const detect::Sample sample = detect::to_rgb8_image(picture);
    benchmark::DoNotOptimize(detect::sample_changed(last, sample));
    benchmark::DoNotOptimize(detect::is_new_picture(history, sample));
  }
}
BENCHMARK(BM_SampleAndChangeTests1080p)->Unit(benchmark::kMillisecond);

void BM_JpegQuality80_1080p(benchmark::State& state) {
  const auto picture = screen_picture(1920, 1080);
  size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = detect::encode_jpeg(picture);
    bytes = jpeg ? jpeg->bytes.size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["jpeg_bytes"] = double(bytes);
}
BENCHMARK(BM_JpegQuality80_1080p)->Unit(benchmark::kMillisecond);

// Counts what a scan asks of the programs' trees.
struct Counts {
  size_t elements = 0;
  size_t extents = 0;
  size_t trees = 0;
};

class CountingTree final : public detect::AccessibleTree {
 public:
  CountingTree(std::unique_ptr<detect::AccessibleTree> inner, Counts& counts)
      : inner_(std::move(inner)), counts_(counts) {}
  detect::AccessibleId root() const override { return inner_->root(); }
  detect::AccessibleNode node(detect::AccessibleId id) override {
    ++counts_.elements;
    return inner_->node(id);
  }
  std::optional<std::vector<std::optional<detect::AccessibleId>>> children(
      detect::AccessibleId id) override {
    return inner_->children(id);
  }
  std::vector<std::optional<detect::Extents>> extents(
      std::span<const detect::AccessibleId> ids) override {
    counts_.extents += ids.size();
    return inner_->extents(ids);
  }

 private:
  std::unique_ptr<detect::AccessibleTree> inner_;
  Counts& counts_;
};

class CountingBus final : public detect::AccessibilityBus {
 public:
  CountingBus(std::unique_ptr<detect::AccessibilityBus> inner, Counts& counts)
      : inner_(std::move(inner)), counts_(counts) {}
  std::unique_ptr<detect::AccessibleTree> window_tree(
      uint32_t pid, detect::WindowHandle window, const std::optional<std::string>& title) override {
    auto tree = inner_->window_tree(pid, window, title);
    if (!tree) return nullptr;
    ++counts_.trees;
    return std::make_unique<CountingTree>(std::move(tree), counts_);
  }

 private:
  std::unique_ptr<detect::AccessibilityBus> inner_;
  Counts& counts_;
};

#ifndef VELMOR_MEETING_WINDOW
// The stand-in meeting window is built with the tests only.
#define VELMOR_MEETING_WINDOW ""
#endif

void BM_MeetingWindowScan1000Elements(benchmark::State& state) {
  if (std::string_view(VELMOR_MEETING_WINDOW).empty()) {
    return state.SkipWithError("built without the tests' stand-in meeting window");
  }
  auto windows = detect::open_x11_window_capture();
  if (!windows) return state.SkipWithError(windows.error().text.c_str());
  detect::testing::MeetingWindowProcess window(
      VELMOR_MEETING_WINDOW, {"--title", "Zoom Meeting", "--button", "Leave", "--labels", "1000"});
  if (!window.ready()) return state.SkipWithError("the meeting window did not start");
  Counts counts;
  auto open = detect::atspi_bus_opener();
  auto scanner = detect::meeting_window_scanner(
      std::shared_ptr<detect::ProcessList>(detect::proc_process_list()),
      std::shared_ptr<detect::WindowCapture>(std::move(*windows)),
      [&]() -> std::unique_ptr<detect::AccessibilityBus> {
        auto bus = open();
        if (!bus) return nullptr;
        return std::make_unique<CountingBus>(std::move(bus), counts);
      });
  // Until the window's tree is on the bus.
  for (int i = 0; i < 100 && scanner->scan_meeting_windows().empty(); ++i) {
    usleep(100'000);
  }
  counts = {};
  size_t scans = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scanner->scan_meeting_windows());
    ++scans;
  }
  if (counts.trees == 0) return state.SkipWithError("the scan read no tree");
  const double elements = double(counts.elements) / double(scans);
  // Per scan: the registry's list, one batch of process ids, the tree in one
  // request, then one request per button, all sent together.
  const double calls = 3.0 + double(counts.extents) / double(scans);
  state.counters["elements"] = elements;
  state.counters["dbus_calls_per_element"] = calls / elements;
  state.counters["sequential_waits"] = 4;
}
BENCHMARK(BM_MeetingWindowScan1000Elements)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace velmor::bench
