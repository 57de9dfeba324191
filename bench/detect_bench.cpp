// What the microphone detector costs on a real audio server: one scan with
// 20 recording clients on the microphone (median wall time), the processor
// time of the detector's once-a-second poll as a share of one core, and the
// resident memory it gains over 10,000 scans. Needs the test environment's
// audio server:
//   scripts/test-env run -- build-release/bench/detect_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "detect/mic_detector.hpp"
#include "support/recording_client.hpp"

namespace velmor::bench {
namespace {

constexpr int kClients = 20;
constexpr int kMemoryScans = 10'000;

std::string microphone() {
  const char* v = std::getenv("VELMOR_TEST_MIC");
  return v && *v ? v : "velmor_mic";
}

// Processor time of the whole process (the scanner's connection thread too).
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

long resident_bytes() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

struct Clients {
  std::vector<std::unique_ptr<detect::testing::Recorder>> recorders;
  size_t streams = 0;
};

// Starts the recording clients and waits until a scan sees them.
Clients& clients() {
  static Clients c = [] {
    Clients out;
    for (int i = 0; i < kClients; ++i) {
      out.recorders.push_back(
          std::make_unique<detect::testing::Recorder>("parecord", microphone()));
    }
    auto sessions = detect::system_capture_sessions();
    for (int tries = 0; tries < 500; ++tries) {
      auto s = sessions->active_capture_sessions();
      if (s && s->size() >= kClients) {
        out.streams = s->size();
        break;
      }
      usleep(10'000);
    }
    return out;
  }();
  return c;
}

detect::MicAppScanner& scanner() {
  static auto s = detect::system_mic_scanner();
  return *s;
}

struct Figures {
  double cpu_per_scan = 0;
  long resident_growth = 0;
  size_t streams = 0;
  bool scanned = false;
} g_figures;

void BM_ScanMicApps(benchmark::State& state) {
  Clients& c = clients();
  if (c.streams < kClients) {
    state.SkipWithError("the recording clients did not start (run inside scripts/test-env)");
    return;
  }
  g_figures.streams = c.streams;
  for (auto _ : state) {
    auto apps = scanner().scan_mic_apps();
    if (!apps) {
      state.SkipWithError(detect::debug_text(apps.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(apps);
  }
  state.counters["source_outputs"] = double(c.streams);
}
BENCHMARK(BM_ScanMicApps)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

// Processor time per scan and resident growth, over many scans after a warm-up.
void BM_ScanCostAndMemory(benchmark::State& state) {
  Clients& c = clients();
  if (c.streams < kClients) {
    state.SkipWithError("the recording clients did not start (run inside scripts/test-env)");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) (void)scanner().scan_mic_apps();
    const long resident_before = resident_bytes();
    const double cpu_before = process_cpu_seconds();
    for (int i = 0; i < kMemoryScans; ++i) (void)scanner().scan_mic_apps();
    g_figures.cpu_per_scan = (process_cpu_seconds() - cpu_before) / kMemoryScans;
    g_figures.resident_growth = resident_bytes() - resident_before;
    g_figures.scanned = true;
  }
}
BENCHMARK(BM_ScanCostAndMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmor::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& f = velmor::bench::g_figures;
  if (!f.scanned) return 0;
  const double poll_share =
      f.cpu_per_scan / std::chrono::duration<double>(velmor::detect::MIC_POLL_PERIOD).count();
  std::printf("scan with %zu source outputs: %.3f ms processor time\n", f.streams,
              f.cpu_per_scan * 1e3);
  std::printf("polling once a second: %.3f %% of one core (target <= 0.5 %%)\n", poll_share * 100);
  std::printf("resident growth over %d scans: %.1f KiB (target <= 1024 KiB)\n",
              velmor::bench::kMemoryScans, double(f.resident_growth) / 1024);
}
