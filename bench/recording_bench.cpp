// How many 120 ms blocks a recording's capture path sustains: the capture
// stream's echo path with the real canceller (lag probe, delay lines, both
// models) on one thread handing blocks to the capture loop (gate, page
// frame, three WAV backups) on another, as in a recording. Also the capture
// loop alone on blocks already cleaned. Prints blocks per second and the
// multiple of real time, measured in the same run.
//
// How long a stop holds its caller (audio_stop holds the event loop as long)
// on the test server, and how long the recording's devices take to close
// after it, over VELMOR_BENCH_STOP_CYCLES starts and stops (20 unless set):
//   scripts/test-env run -- build/bench/recording_bench --benchmark_filter=StopOnTheTestServer
//
// How long a start right after a stop holds its caller while the stopped
// recording's devices still close (stand-in devices that take a second):
//   build/bench/recording_bench --benchmark_filter=StartRightAfterAStop
//
// And what a whole recording costs the process on a real audio server: a
// recording of the test environment's default microphone and output while
// both are fed (each by a player of its own, another process), its share of
// one core and its context switches per second and per block, with each
// thread's part. It needs the test environment and runs for
// VELMOR_BENCH_RECORDING_SECONDS (180 unless set):
//   scripts/test-env run -- build/bench/recording_bench --benchmark_filter=OnTheTestServer
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "audio-actual/capture/echo_path.hpp"
#include "bench_signals.hpp"
#include "recording_fakes.hpp"
#include "velmor-audio/capture_loop.hpp"
#include "velmor-audio/recording.hpp"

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

// What one thread (or the whole process) has used so far.
struct Usage {
  double cpu_seconds = 0;
  uint64_t switches = 0;     // context switches, voluntary and involuntary
  uint64_t involuntary = 0;  // of which the thread was preempted
};

Usage process_usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return {seconds(u.ru_utime) + seconds(u.ru_stime),
          static_cast<uint64_t>(u.ru_nvcsw) + static_cast<uint64_t>(u.ru_nivcsw),
          static_cast<uint64_t>(u.ru_nivcsw)};
}

// Each living thread of the process by id: its name and usage.
std::map<long, std::pair<std::string, Usage>> thread_usage() {
  std::map<long, std::pair<std::string, Usage>> out;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return out;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  while (const dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    std::string stat;
    std::getline(std::ifstream(dir + "/stat"), stat);
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    // Fields 3 to 13, then utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) rest >> field;
    double utime = 0, stime = 0;
    rest >> utime >> stime;
    Usage usage{(utime + stime) / tick, 0, 0};
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
      const bool voluntary = line.rfind("voluntary_ctxt_switches:", 0) == 0;
      const bool preempted = line.rfind("nonvoluntary_ctxt_switches:", 0) == 0;
      if (!voluntary && !preempted) continue;
      const uint64_t n = std::stoull(line.substr(line.find(':') + 1));
      usage.switches += n;
      if (preempted) usage.involuntary += n;
    }
    out[std::stol(e->d_name)] = {stat.substr(open + 1, close - open - 1), usage};
  }
  ::closedir(tasks);
  return out;
}

// A player of the test server: pacat playing a raw file into a sink, in a
// process of its own so that none of its work counts as the recording's.
class FilePlayer {
 public:
  FilePlayer(const std::string& sink, const fs::path& file) {
    const std::string device = "--device=" + sink;
    const std::string path = file.string();
    const char* argv[] = {
        "pacat",        "--playback",   device.c_str(),       "--raw",      "--format=float32le",
        "--rate=16000", "--channels=1", "--latency-msec=200", path.c_str(), nullptr};
    if (posix_spawnp(&pid_, "pacat", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
        0) {
      pid_ = 0;
    }
  }
  ~FilePlayer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  FilePlayer(const FilePlayer&) = delete;
  FilePlayer& operator=(const FilePlayer&) = delete;
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

void write_raw(const fs::path& file, const std::vector<float>& samples) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

struct RecordingFigures {
  double seconds = 0;
  double cpu_share = 0;  // of one core
  double switches_per_second = 0;
  double involuntary_per_second = 0;
  double blocks_per_second = 0;
  // name, share, switches/s, of which preemptions
  std::vector<std::tuple<std::string, double, double, double>> threads;
};
std::optional<RecordingFigures> g_recording;

void BM_RecordingOnTheTestServer(benchmark::State& state) {
  if (!std::getenv("VELMOR_TEST_ENV")) {
    state.SkipWithError("needs the audio test environment (scripts/test-env run -- ...)");
    return;
  }
  const double seconds = std::stod(env_or("VELMOR_BENCH_RECORDING_SECONDS", "180"));
  constexpr double kWarmUp = 5.0;  // both lanes up, ONNX Runtime at its pace
  std::string pattern = (fs::temp_directory_path() / "velmor-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  // A meeting long enough for the whole run: the far end in the room, its
  // echo and the near end in the microphone.
  const size_t length = static_cast<size_t>((seconds + kWarmUp + 10) * 16'000);
  const auto far = speechlike(length, 3, 0.1f);
  const auto near = speechlike(length, 4, 0.05f);
  auto feed = echo_of(far, 480, 0.3f);
  for (size_t i = 0; i < length; ++i) feed[i] += i / 64'000 % 2 ? near[i] : 0.0f;
  write_raw(dir / "far.f32", far);
  write_raw(dir / "feed.f32", feed);
  std::system(("pactl set-default-sink " + env_or("VELMOR_TEST_SPEAKER", "velmor_speaker") +
               " && pactl set-default-source " + env_or("VELMOR_TEST_MIC", "velmor_mic"))
                  .c_str());

  for (auto _ : state) {
    FilePlayer room(env_or("VELMOR_TEST_SPEAKER", "velmor_speaker"), dir / "far.f32");
    FilePlayer mic(env_or("VELMOR_TEST_MIC_FEED", "velmor_mic_feed"), dir / "feed.f32");
    if (!room.ok() || !mic.ok()) {
      state.SkipWithError("cannot start pacat");
      break;
    }
    auto frames = std::make_shared<std::atomic<uint64_t>>(0);
    std::unique_ptr<audio_plugin::ActiveRecording> slot;
    auto started = audio_plugin::audio_start(
        slot, audio_plugin::StartSettings{7, false, ""}, dir / "data",
        audio_plugin::system_recording_platform(),
        [frames](std::vector<uint8_t>) { frames->fetch_add(1, std::memory_order_relaxed); },
        std::nullopt, std::nullopt);
    if (!started) {
      state.SkipWithError(started.error().text.c_str());
      break;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUp));
    const auto wall0 = std::chrono::steady_clock::now();
    const Usage process0 = process_usage();
    const auto threads0 = thread_usage();
    const uint64_t frames0 = frames->load();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t frames1 = frames->load();
    const auto threads1 = thread_usage();
    const Usage process1 = process_usage();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    audio_plugin::end_recording(std::move(slot));

    RecordingFigures f;
    f.seconds = wall;
    f.cpu_share = (process1.cpu_seconds - process0.cpu_seconds) / wall;
    f.switches_per_second = static_cast<double>(process1.switches - process0.switches) / wall;
    f.involuntary_per_second =
        static_cast<double>(process1.involuntary - process0.involuntary) / wall;
    f.blocks_per_second = static_cast<double>(frames1 - frames0) / wall;
    for (const auto& [tid, named] : threads1) {
      const auto before = threads0.find(tid);
      const Usage from = before == threads0.end() ? Usage{} : before->second.second;
      const double share = (named.second.cpu_seconds - from.cpu_seconds) / wall;
      const double switches = static_cast<double>(named.second.switches - from.switches) / wall;
      const double preempted =
          static_cast<double>(named.second.involuntary - from.involuntary) / wall;
      if (share > 0 || switches > 0)
        f.threads.emplace_back(named.first, share, switches, preempted);
    }
    state.counters["cpu_percent"] = 100 * f.cpu_share;
    state.counters["switches_per_s"] = f.switches_per_second;
    state.counters["switches_per_block"] =
        f.blocks_per_second > 0 ? f.switches_per_second / f.blocks_per_second : 0;
    g_recording = std::move(f);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

struct StopFigures {
  size_t cycles = 0;
  // Milliseconds, sorted: the stop's wait for the summary, and the time from
  // the stop until its wind-down has been joined.
  std::vector<double> held, wound_down;
};
std::optional<StopFigures> g_stops;

double ms_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

void BM_StopOnTheTestServer(benchmark::State& state) {
  if (!std::getenv("VELMOR_TEST_ENV")) {
    state.SkipWithError("needs the audio test environment (scripts/test-env run -- ...)");
    return;
  }
  const size_t cycles = std::stoul(env_or("VELMOR_BENCH_STOP_CYCLES", "20"));
  const audio_plugin::RecordingPlatform platform = audio_plugin::system_recording_platform();
  std::string pattern = (fs::temp_directory_path() / "velmor-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  for (auto _ : state) {
    StopFigures f;
    for (size_t cycle = 0; cycle < cycles; ++cycle) {
      auto frames = std::make_shared<std::atomic<uint64_t>>(0);
      std::unique_ptr<audio_plugin::ActiveRecording> slot;
      auto started = audio_plugin::audio_start(
          slot, audio_plugin::StartSettings{7, false, ""}, dir / "data", platform,
          [frames](std::vector<uint8_t>) { frames->fetch_add(1, std::memory_order_relaxed); },
          std::nullopt, std::nullopt);
      if (!started) {
        state.SkipWithError(started.error().text.c_str());
        return;
      }
      // A second of sound, both lanes running.
      const auto first_frame = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (frames->load() == 0 && std::chrono::steady_clock::now() < first_frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const auto asked = std::chrono::steady_clock::now();
      (void)audio_plugin::end_recording(std::move(slot));
      f.held.push_back(ms_since(asked));
      platform.wind_downs->finish();
      f.wound_down.push_back(ms_since(asked));
    }
    std::sort(f.held.begin(), f.held.end());
    std::sort(f.wound_down.begin(), f.wound_down.end());
    f.cycles = cycles;
    state.counters["stop_ms_max"] = f.held.back();
    state.counters["wind_down_ms_max"] = f.wound_down.back();
    g_stops = std::move(f);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

struct StartFigures {
  size_t cycles = 0;
  double close_ms = 0;
  // Milliseconds, sorted: how long the start right after a stop held its
  // caller (audio_start holds the event loop as long), and when the stopped
  // recording's wind-down had been joined, from its stop.
  std::vector<double> held, joined;
};
std::optional<StartFigures> g_starts;

// A start right after a stop whose devices take VELMOR_BENCH_CLOSE_MS (1000
// unless set) to close, on stand-in devices, over VELMOR_BENCH_START_CYCLES
// (5 unless set) cycles.
void BM_StartRightAfterAStopWithSlowDevices(benchmark::State& state) {
  const auto close = std::chrono::milliseconds(std::stol(env_or("VELMOR_BENCH_CLOSE_MS", "1000")));
  const size_t cycles = std::stoul(env_or("VELMOR_BENCH_START_CYCLES", "5"));
  std::string pattern = (fs::temp_directory_path() / "velmor-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  for (auto _ : state) {
    StartFigures f;
    audio_plugin::testing::FakePlatform fake;
    fake.stream->close_time = close;
    const audio_plugin::RecordingPlatform platform = fake.platform();
    audio_plugin::testing::FakeApp host;
    host.data_dir = dir / "data";
    const auto start = [&] {
      return host.start(
          platform, [](std::vector<uint8_t>) {}, std::nullopt, std::nullopt);
    };
    if (auto first = start(); !first) {
      state.SkipWithError(first.error().text.c_str());
      return;
    }
    for (size_t cycle = 0; cycle < cycles; ++cycle) {
      const auto stopped = std::chrono::steady_clock::now();
      (void)audio_plugin::end_recording(host.take());
      const auto asked = std::chrono::steady_clock::now();
      auto next = start();
      f.held.push_back(ms_since(asked));
      if (!next) {
        state.SkipWithError(next.error().text.c_str());
        return;
      }
      while (platform.wind_downs->kept() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      f.joined.push_back(ms_since(stopped));
    }
    std::sort(f.held.begin(), f.held.end());
    std::sort(f.joined.begin(), f.joined.end());
    f.cycles = cycles;
    f.close_ms = static_cast<double>(close.count());
    state.counters["start_ms_max"] = f.held.back();
    g_starts = std::move(f);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

BENCHMARK(BM_CaptureLoopWithCanceller)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CaptureLoopAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RecordingOnTheTestServer)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StopOnTheTestServer)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StartRightAfterAStopWithSlowDevices)->Unit(benchmark::kSecond)->Iterations(1);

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
  if (const auto& s = velmor::bench::g_stops) {
    std::printf(
        "stops on the test server, %zu cycles: the caller held %.0f ms at the median, %.0f ms at "
        "most; devices closed and joined %.0f ms after the stop at the median, %.0f ms at most\n",
        s->cycles, s->held[s->held.size() / 2], s->held.back(),
        s->wound_down[s->wound_down.size() / 2], s->wound_down.back());
  }
  if (const auto& s = velmor::bench::g_starts) {
    std::printf(
        "a start right after a stop, devices closing in %.0f ms, %zu cycles: the start held its "
        "caller %.0f ms at the median, %.0f ms at most; the stopped devices joined %.0f ms after "
        "their stop at the median, %.0f ms at most\n",
        s->close_ms, s->cycles, s->held[s->held.size() / 2], s->held.back(),
        s->joined[s->joined.size() / 2], s->joined.back());
  }
  if (const auto& r = velmor::bench::g_recording) {
    std::printf(
        "recording on the test server, %.0f s: %.1f %% of one core, %.0f context switches per "
        "second (%.0f of them preemptions), %.1f per block (%.2f blocks per second)\n",
        r->seconds, 100 * r->cpu_share, r->switches_per_second, r->involuntary_per_second,
        r->blocks_per_second > 0 ? r->switches_per_second / r->blocks_per_second : 0.0,
        r->blocks_per_second);
    for (const auto& [name, share, switches, preempted] : r->threads) {
      std::printf(
          "  thread %-16s %5.2f %% of one core, %6.1f switches per second (%.1f preempted)\n",
          name.c_str(), 100 * share, switches, preempted);
    }
  }
}
