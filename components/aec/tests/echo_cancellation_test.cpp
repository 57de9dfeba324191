// The canceller with the real models on speech: a far end heard through a
// simulated room (40 ms delay, attenuation, a short reverberant tail) and a
// quiet near end. The lag probe's work is done here by hand: the reference
// is handed over already delayed by the echo path's 40 ms.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "aec/dtln_echo_canceller.hpp"
#include "support/aec_test_support.hpp"

namespace velmor::aec {
namespace {

constexpr size_t kRate = 16'000;
constexpr size_t kBlock = 1'920;
constexpr size_t kEchoDelay = testing_support::kRoomDelay;  // 40 ms
constexpr size_t kModelDelay = 384;

using testing_support::read_speech;
using testing_support::room_echo;

std::vector<float> delayed(const std::vector<float>& x, size_t d) {
  std::vector<float> y(x.size(), 0.0f);
  for (size_t n = d; n < x.size(); ++n) y[n] = x[n - d];
  return y;
}

std::vector<float> cancel(DtlnEchoCanceller& c, const std::vector<float>& mic,
                          const std::vector<float>& reference) {
  std::vector<float> out;
  for (size_t pos = 0; pos + kBlock <= mic.size(); pos += kBlock) {
    auto block =
        c.cancel(std::span(mic).subspan(pos, kBlock), std::span(reference).subspan(pos, kBlock));
    EXPECT_TRUE(block);
    if (!block) return out;
    out.insert(out.end(), (*block)->begin(), (*block)->end());
  }
  return out;
}

double energy(const std::vector<float>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t n = from; n < to; ++n) e += static_cast<double>(x[n]) * x[n];
  return e;
}

// Correlation of out[n + lag] with x[n] over [from, to).
double correlation(const std::vector<float>& out, const std::vector<float>& x, size_t lag,
                   size_t from, size_t to) {
  double xy = 0, xx = 0, yy = 0;
  for (size_t n = from; n < to; ++n) {
    xy += static_cast<double>(out[n + lag]) * x[n];
    xx += static_cast<double>(x[n]) * x[n];
    yy += static_cast<double>(out[n + lag]) * out[n + lag];
  }
  return xy / std::sqrt(xx * yy);
}

// The far end talks first, then the near end answers, quieter, while the
// reference is digitally silent.
TEST(EchoCancellation, RemovesARoomEchoOfSpeechAndKeepsTheNearEnd) {
  const auto far_speech = read_speech("far_end.f32");
  const auto near_speech = read_speech("near_end.f32");
  ASSERT_GT(far_speech.size(), 10 * kRate);
  ASSERT_GT(near_speech.size(), 5 * kRate);
  const size_t near_start = far_speech.size();
  const size_t len = (near_start + near_speech.size()) / kBlock * kBlock;

  std::vector<float> far(len, 0.0f), near(len, 0.0f);
  std::copy(far_speech.begin(), far_speech.end(), far.begin());
  for (size_t n = near_start; n < len; ++n) near[n] = 0.35f * near_speech[n - near_start];
  const auto echo = room_echo(far);
  std::vector<float> mic(len);
  for (size_t n = 0; n < len; ++n) mic[n] = echo[n] + near[n];
  const auto reference = delayed(far, kEchoDelay);

  auto canceller = build_dtln_echo_canceller(embedded_aec_models());
  ASSERT_TRUE(canceller) << debug_text(canceller.error());
  const auto out = cancel(*canceller, mic, reference);
  ASSERT_EQ(out.size(), len);

  // Steady state: the second half of the far end's talk.
  const size_t from = near_start / 2, to = near_start - kModelDelay;
  const double erle =
      10.0 * std::log10(energy(mic, from, to) / energy(out, from + kModelDelay, to + kModelDelay));
  const size_t near_to = len - kModelDelay;
  const double corr = correlation(out, near, kModelDelay, near_start, near_to);
  std::printf("steady-state ERLE %.1f dB, near-end correlation %.4f\n", erle, corr);
  EXPECT_GE(erle, 25.0);
  EXPECT_GE(corr, 0.95);
}

}  // namespace
}  // namespace velmor::aec
