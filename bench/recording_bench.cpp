// How many 120 ms blocks a recording's capture path sustains: the capture
// stream's echo path with the real canceller (lag probe, delay lines, both
// models) on one thread handing blocks to the capture loop (gate, page
// frame, three WAV backups) on another, as in a recording. Also the capture
// loop alone on blocks already cleaned. Prints blocks per second and the
// multiple of real time, measured in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "audio-actual/capture/echo_path.hpp"
#include "bench_signals.hpp"
#include "velmor-audio/capture_loop.hpp"

namespace velmor::bench {
namespace {

namespace fs = std::filesystem;
using audio::CaptureEvent;
using audio::SharedSamples;

constexpr size_t kBlock = 1'920;
constexpr size_t kBlocks = 125;  // 15 s of a meeting
constexpr double kBlockSeconds = 0.12;

struct Meeting {
  std::vector<SharedSamples> mic, room;
};

SharedSamples slice(const std::vector<float>& x, size_t block) {
  return std::make_shared<const std::vector<float>>(x.begin() + block * kBlock,
                                                    x.begin() + (block + 1) * kBlock);
}

const Meeting& meeting() {
  static const Meeting m = [] {
    const auto far = speechlike(kBlocks * kBlock, 3, 0.1f);
    const auto echo = echo_of(far, 480, 0.3f);
    const auto near = speechlike(kBlocks * kBlock, 4, 0.05f);
    std::vector<float> mic(far.size());
    for (size_t i = 0; i < mic.size(); ++i) mic[i] = echo[i] + (i / 32'000 % 2 ? near[i] : 0.0f);
    Meeting out;
    for (size_t b = 0; b < kBlocks; ++b) {
      out.mic.push_back(slice(mic, b));
      out.room.push_back(slice(far, b));
    }
    return out;
  }();
  return m;
}

// The echo path with the embedded models, past ONNX Runtime's warm-up.
audio::EchoPath& echo_path() {
  static auto* path = [] {
    auto* p = new audio::EchoPath(audio::embedded_canceller_factory(), 16'000);
    p->start(true);
    if (!p->has_canceller()) std::abort();
    const auto& m = meeting();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (size_t b = 0; std::chrono::steady_clock::now() < until; b = (b + 1) % kBlocks) {
      (void)p->process(m.mic[b], m.room[b]);
    }
    return p;
  }();
  return *path;
}

// A capture loop on its own thread writing backups into a fresh folder.
class LoopUnderTest {
 public:
  LoopUnderTest() {
    std::string pattern = (fs::temp_directory_path() / "velmor-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // The stream's thread hands its end of the controls over and ends.
    auto handed = std::make_shared<std::promise<audio::CaptureStreamConfig>>();
    auto stream = audio::CaptureStream::start(
        audio::CaptureStreamSettings{"Bench Mic", true, 1920, 16000},
        [handed](audio::CaptureStreamConfig end) { handed->set_value(std::move(end)); });
    stream_end_ = handed->get_future().get();
    events_ = std::move(stream_end_.events);
    auto [control_tx, control_rx] = audio_plugin::make_control_channel();
    control_ = std::move(control_tx);
    audio_plugin::CaptureLoopInputs in;
    in.options.recording_dir = dir_;
    in.device = "Bench Mic";
    in.writers = std::move(audio_plugin::open_backup_writers(dir_, true).value());
    in.stream = std::move(stream.value());
    in.stop = std::make_shared<audio_plugin::StopFlag>();
    in.capture_warning = std::make_shared<std::atomic<bool>>(false);
    in.control = std::move(control_rx);
    in.on_frame = [frames = frames_](std::vector<uint8_t> f) {
      frames->fetch_add(f.size(), std::memory_order_relaxed);
    };
    thread_ = std::thread(
        [this, in = std::make_shared<audio_plugin::CaptureLoopInputs>(std::move(in))]() mutable {
          summary_ = audio_plugin::run_capture_loop(std::move(*in));
        });
  }
  ~LoopUnderTest() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void send(SharedSamples mic, SharedSamples room, std::optional<SharedSamples> cleaned) {
    events_.send({CaptureEvent::Block{std::move(mic), std::move(room), std::move(cleaned)}});
  }
  // Ends the stream and waits for the loop's summary.
  audio_plugin::CaptureSummary finish() {
    events_.close();
    thread_.join();
    return summary_;
  }

 private:
  fs::path dir_;
  audio::CaptureStreamConfig stream_end_;
  Sender<CaptureEvent> events_;
  audio_plugin::ControlSender control_;
  std::shared_ptr<std::atomic<size_t>> frames_ = std::make_shared<std::atomic<size_t>>(0);
  audio_plugin::CaptureSummary summary_;
  std::thread thread_;
};

std::map<std::string, double> g_blocks_per_second;

void report(benchmark::State& state, const std::string& name, double seconds, size_t blocks) {
  const double rate = static_cast<double>(blocks) / seconds;
  state.counters["blocks_per_s"] = rate;
  state.counters["x_real_time"] = rate * kBlockSeconds;
  g_blocks_per_second[name] = rate;
}

void BM_CaptureLoopWithCanceller(benchmark::State& state) {
  auto& path = echo_path();
  const auto& m = meeting();
  double seconds = 0;
  size_t blocks = 0;
  for (auto _ : state) {
    LoopUnderTest loop;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t b = 0; b < kBlocks; ++b)
      loop.send(m.mic[b], m.room[b], path.process(m.mic[b], m.room[b]));
    const auto summary = loop.finish();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    blocks += kBlocks;
    if (summary.gate_blocks == 0) state.SkipWithError("the gate never ran");
  }
  report(state, "with canceller", seconds, blocks);
}

void BM_CaptureLoopAlone(benchmark::State& state) {
  auto& path = echo_path();
  const auto& m = meeting();
  std::vector<std::optional<SharedSamples>> cleaned;
  for (size_t b = 0; b < kBlocks; ++b) cleaned.push_back(path.process(m.mic[b], m.room[b]));
  double seconds = 0;
  size_t blocks = 0;
  for (auto _ : state) {
    LoopUnderTest loop;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t b = 0; b < kBlocks; ++b) loop.send(m.mic[b], m.room[b], cleaned[b]);
    (void)loop.finish();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    blocks += kBlocks;
  }
  report(state, "loop alone", seconds, blocks);
}

BENCHMARK(BM_CaptureLoopWithCanceller)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CaptureLoopAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace velmor::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, rate] : velmor::bench::g_blocks_per_second) {
    std::printf("capture path, %s: %.0f blocks (page frames) per second = %.1fx real time\n",
                name.c_str(), rate, rate * velmor::bench::kBlockSeconds);
  }
}
