// Unnormalised real FFT of one fixed length on FFTW (single precision).
//
// The object owns its time and frequency buffers and both plans; callers fill
// time() and call forward(), or fill freq() and call inverse(). Planning and
// plan destruction are serialised process-wide, because FFTW's planner is not
// thread-safe while executing a plan is.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "util/result.hpp"

namespace velmor::fft {

class RealFft {
 public:
  // Plans both directions for `len` points (even, at least 2).
  static Result<RealFft> plan(size_t len);

  RealFft(RealFft&&) noexcept;
  RealFft& operator=(RealFft&&) noexcept;
  ~RealFft();

  size_t len() const { return len_; }
  size_t bins() const { return len_ / 2 + 1; }

  std::span<float> time() { return {time_, len_}; }
  std::span<const float> time() const { return {time_, len_}; }
  std::span<std::complex<float>> freq() { return {freq_, bins()}; }
  std::span<const std::complex<float>> freq() const { return {freq_, bins()}; }

  // time() -> freq(); time() is kept.
  void forward();
  // freq() -> time(), without the 1/len factor; freq() is overwritten.
  void inverse();

 private:
  struct Plans;
  RealFft(size_t len, float* time, std::complex<float>* freq, std::unique_ptr<Plans> plans);
  void release();

  size_t len_ = 0;
  float* time_ = nullptr;
  std::complex<float>* freq_ = nullptr;
  std::unique_ptr<Plans> plans_;
};

}  // namespace velmor::fft
