/*
 * Checks the scaling of both directions on a 512-point plan, and the lengths that are refused.
 */
#include "fft/real_fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velmor::fft {
namespace {

TEST(RealFft, ForwardPutsACosineIntoItsBinAndInverseIsUnscaled) {
  auto planned = RealFft::plan(512);
  ASSERT_TRUE(planned);
  RealFft fft = std::move(planned).value();
  ASSERT_EQ(fft.bins(), 257u);
  std::vector<float> x(512);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = std::cos(2.0f * std::numbers::pi_v<float> * 8.0f * static_cast<float>(i) / 512.0f);
  std::copy(x.begin(), x.end(), fft.time().begin());
  fft.forward();
  // A cosine of amplitude 1 with 8 whole periods gives 512 / 2 = 256 in bin 8 and nothing in its
  // neighbour.
  EXPECT_NEAR(fft.freq()[8].real(), 256.0f, 1e-3);
  EXPECT_NEAR(std::abs(fft.freq()[7]), 0.0f, 1e-3);
  fft.inverse();
  // Forward then inverse multiplies each sample by the length, 512.
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(fft.time()[i], 512.0f * x[i], 1e-2) << i;
}

TEST(RealFft, RefusesOddOrTinyLengths) {
  EXPECT_FALSE(RealFft::plan(0));
  EXPECT_FALSE(RealFft::plan(1));
  EXPECT_FALSE(RealFft::plan(511));
}

}  // namespace
}  // namespace velmor::fft
