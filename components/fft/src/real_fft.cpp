/*
 * Creates, runs and frees the FFTW plans and buffers. plan() gathers all resources under the
 * planner lock and passes them to the private constructor, so an object starts out complete;
 * release() gives them back under the same lock. forward() and inverse() run without it.
 */
#include "fft/real_fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace velmor::fft {

namespace {
// A local static is built on first use, even when several threads arrive at once.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

struct RealFft::Plans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

Result<RealFft> RealFft::plan(size_t len) {
  if (len < 2 || len % 2 != 0) return fail("real FFT length must be even and at least 2");
  std::lock_guard g(planner_mutex());
  auto* time = static_cast<float*>(fftwf_malloc(sizeof(float) * len));
  // A real input of len points has len / 2 + 1 distinct bins: 257 for 512.
  auto* freq = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (len / 2 + 1)));
  auto plans = std::make_unique<Plans>();
  if (time && freq) {
    int n = static_cast<int>(len);
    // FFTW_ESTIMATE leaves the buffers untouched and keeps planning cheap;
    // the probe is rebuilt after every lane failure.
    plans->forward = fftwf_plan_dft_r2c_1d(n, time, freq, FFTW_ESTIMATE);
    plans->inverse = fftwf_plan_dft_c2r_1d(n, freq, time, FFTW_ESTIMATE);
  }
  // No object exists yet to clean up, so whatever was obtained is given back here, with the
  // planner lock still held.
  if (!time || !freq || !plans->forward || !plans->inverse) {
    if (plans->forward) fftwf_destroy_plan(plans->forward);
    if (plans->inverse) fftwf_destroy_plan(plans->inverse);
    fftwf_free(time);
    fftwf_free(freq);
    return fail("FFTW could not plan a real FFT of " + std::to_string(len) + " points");
  }
  // fftwf_malloc does not initialise memory. The bins are cleared as pairs of floats, real and
  // imaginary.
  std::fill(time, time + len, 0.0f);
  std::fill(reinterpret_cast<float*>(freq), reinterpret_cast<float*>(freq) + 2 * (len / 2 + 1),
            0.0f);
  return RealFft(len, time, reinterpret_cast<std::complex<float>*>(freq), std::move(plans));
}

RealFft::RealFft(size_t len, float* time, std::complex<float>* freq, std::unique_ptr<Plans> plans)
    : len_(len), time_(time), freq_(freq), plans_(std::move(plans)) {}

// Leaves the source empty, so its destructor frees nothing. It must be assigned to again before
// forward() or inverse(), which use the plans unchecked.
RealFft::RealFft(RealFft&& o) noexcept
    : len_(std::exchange(o.len_, 0)),
      time_(std::exchange(o.time_, nullptr)),
      freq_(std::exchange(o.freq_, nullptr)),
      plans_(std::move(o.plans_)) {}

RealFft& RealFft::operator=(RealFft&& o) noexcept {
  // Without this check, self-assignment would free the very buffers it is about to keep.
  if (this != &o) {
    release();
    len_ = std::exchange(o.len_, 0);
    time_ = std::exchange(o.time_, nullptr);
    freq_ = std::exchange(o.freq_, nullptr);
    plans_ = std::move(o.plans_);
  }
  return *this;
}

RealFft::~RealFft() {
  release();
}

void RealFft::release() {
  // An emptied object returns before it takes the lock.
  if (!plans_ && !time_ && !freq_) return;
  std::lock_guard g(planner_mutex());
  if (plans_) {
    if (plans_->forward) fftwf_destroy_plan(plans_->forward);
    if (plans_->inverse) fftwf_destroy_plan(plans_->inverse);
    plans_.reset();
  }
  fftwf_free(time_);
  fftwf_free(freq_);
  time_ = nullptr;
  freq_ = nullptr;
}

void RealFft::forward() {
  fftwf_execute_dft_r2c(plans_->forward, time_, reinterpret_cast<fftwf_complex*>(freq_));
}

void RealFft::inverse() {
  fftwf_execute_dft_c2r(plans_->inverse, reinterpret_cast<fftwf_complex*>(freq_), time_);
}

}  // namespace velmor::fft
