// aec_offline MIC.wav REF.wav OUT.wav [--near-end NEAR.wav]
//
// Runs the capture stream's processing of two live lanes (lag probe,
// reference alignment, echo canceller, leakage subtraction) over a recorded
// microphone and loopback reference, 16 kHz mono, block by block as the
// stream does, and writes the cleaned microphone. Prints the ERLE (mic
// energy over output energy), the real-time factor, and with --near-end the
// energy ratio of the output to NEAR.wav and their best correlation within
// ±1,000 samples. NEAR.wav is the near-end speech contained in MIC.wav; for a
// near-end-only recording it is MIC.wav itself.
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "audio-actual/capture/echo_path.hpp"
#include "audio-actual/source.hpp"
#include "util/log.hpp"

namespace {

using velmor::audio::kCaptureChunkSamples;
using velmor::audio::kCaptureRateHz;

struct Wav {
  std::vector<float> samples;
};

std::optional<Wav> read_wav(const char* path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (!f) {
    std::fprintf(stderr, "aec_offline: cannot open %s: %s\n", path, sf_strerror(nullptr));
    return std::nullopt;
  }
  if (info.samplerate != static_cast<int>(kCaptureRateHz) || info.channels != 1) {
    std::fprintf(stderr, "aec_offline: %s is %d Hz with %d channels; %u Hz mono is needed\n", path,
                 info.samplerate, info.channels, static_cast<unsigned>(kCaptureRateHz));
    sf_close(f);
    return std::nullopt;
  }
  Wav w;
  w.samples.resize(static_cast<size_t>(info.frames));
  const sf_count_t got = sf_readf_float(f, w.samples.data(), info.frames);
  w.samples.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
  sf_close(f);
  return w;
}

bool write_wav(const char* path, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(kCaptureRateHz);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path, SFM_WRITE, &info);
  if (!f) {
    std::fprintf(stderr, "aec_offline: cannot write %s: %s\n", path, sf_strerror(nullptr));
    return false;
  }
  const auto n = static_cast<sf_count_t>(samples.size());
  const bool ok = sf_writef_float(f, samples.data(), n) == n;
  sf_close(f);
  if (!ok) std::fprintf(stderr, "aec_offline: writing %s failed\n", path);
  return ok;
}

double energy(const std::vector<float>& x) {
  double e = 0;
  for (float v : x) e += static_cast<double>(v) * v;
  return e;
}

double db(double ratio) {
  return 10.0 * std::log10(ratio);
}

// The lag (output trailing `x` for positive lags) with the largest normalised
// correlation of output[n + lag] with x[n], within ±max_lag.
std::pair<int, double> best_correlation(const std::vector<float>& out, const std::vector<float>& x,
                                        int max_lag) {
  const int n = static_cast<int>(std::min(out.size(), x.size()));
  int best_lag = 0;
  double best = -2.0;
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (int i = std::max(0, -lag); i < n && i + lag < n; ++i) {
      const double a = x[static_cast<size_t>(i)], b = out[static_cast<size_t>(i + lag)];
      xy += a * b;
      xx += a * a;
      yy += b * b;
    }
    const double c = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }
  return {best_lag, best};
}

int usage() {
  std::fprintf(stderr, "usage: aec_offline MIC.wav REF.wav OUT.wav [--near-end NEAR.wav]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> paths;
  const char* near_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--near-end") == 0) {
      if (i + 1 >= argc) return usage();
      near_path = argv[++i];
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 3) return usage();

  // Alignment changes and probe windows are worth seeing here.
  velmor::log::set_filter(
      [](velmor::log::Level l, std::string_view) { return l >= velmor::log::Level::Info; });

  auto mic = read_wav(paths[0]);
  auto ref = read_wav(paths[1]);
  if (!mic || !ref) return 1;
  std::optional<Wav> near;
  if (near_path && !(near = read_wav(near_path))) return 1;

  const size_t len = std::min(mic->samples.size(), ref->samples.size());
  mic->samples.resize(len);
  ref->samples.resize(len);

  velmor::audio::EchoPath path(velmor::audio::embedded_canceller_factory(), kCaptureRateHz);
  path.start(true);
  if (!path.has_canceller()) {
    std::fprintf(stderr, "aec_offline: the echo canceller could not be built\n");
    return 1;
  }
  std::vector<float> out;
  out.reserve(len);
  std::chrono::nanoseconds busy{0};
  for (size_t pos = 0; pos < len; pos += kCaptureChunkSamples) {
    const size_t n = std::min(kCaptureChunkSamples, len - pos);
    auto m = std::make_shared<const std::vector<float>>(
        mic->samples.begin() + static_cast<ptrdiff_t>(pos),
        mic->samples.begin() + static_cast<ptrdiff_t>(pos + n));
    auto r = std::make_shared<const std::vector<float>>(
        ref->samples.begin() + static_cast<ptrdiff_t>(pos),
        ref->samples.begin() + static_cast<ptrdiff_t>(pos + n));
    const auto t0 = std::chrono::steady_clock::now();
    auto cleaned = path.process(m, r);
    busy += std::chrono::steady_clock::now() - t0;
    if (cleaned) {
      out.insert(out.end(), (*cleaned)->begin(), (*cleaned)->end());
    } else {
      out.insert(out.end(), n, 0.0f);
    }
  }
  if (!write_wav(paths[2], out)) return 1;

  const double seconds = static_cast<double>(len) / kCaptureRateHz;
  const auto half = [](const std::vector<float>& x) {
    return std::vector<float>(x.begin() + static_cast<ptrdiff_t>(x.size() / 2), x.end());
  };
  std::printf("audio: %.2f s\n", seconds);
  std::printf("ERLE: %.2f dB (second half %.2f dB)\n", db(energy(mic->samples) / energy(out)),
              db(energy(half(mic->samples)) / energy(half(out))));
  std::printf("real-time factor: %.4f\n",
              std::chrono::duration<double>(busy).count() / std::max(seconds, 1e-9));
  if (path.probe()) std::printf("alignment: %s\n", debug_text(path.alignment()).c_str());
  if (near) {
    near->samples.resize(std::min(near->samples.size(), len));
    std::printf("near end: energy ratio %.2f dB\n", db(energy(out) / energy(near->samples)));
    const auto [lag, corr] = best_correlation(out, near->samples, 1'000);
    std::printf("near end: best correlation %.4f at lag %d\n", corr, lag);
  }
  return 0;
}
