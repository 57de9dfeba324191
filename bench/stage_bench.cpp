// The screen watcher's poll: what the main thread does for one 2 s cycle
// (the XRandR monitors read and keyed), and the comparison with the last
// keys. Needs a display: scripts/test-env run -- build/bench/stage_bench
#include <benchmark/benchmark.h>

#include "app/stage/displays.hpp"
#include "app/stage/screens.hpp"

namespace {

using namespace velmor;

void BM_ScreenWatchPoll(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display");
    return;
  }
  framework::Builder builder;
  framework::Context context;
  context.identifier = "app.velmor.bench";
  auto app = std::move(builder).build(std::move(context));
  if (!app) {
    state.SkipWithError(app.error().text.c_str());
    return;
  }
  const std::vector<std::string> last = app::list_screen_keys(app->handle());
  for (auto _ : state) {
    auto keys = app::list_screen_keys(app->handle());
    benchmark::DoNotOptimize(keys == last);
  }
}
BENCHMARK(BM_ScreenWatchPoll)->Unit(benchmark::kMicrosecond);

}  // namespace
