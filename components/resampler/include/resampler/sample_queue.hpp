// A growable wrap-around first-in first-out queue of samples: appending one
// sample is a store and an index step, a run of them at most two copies; it
// grows (doubling) only when a burst exceeds its room.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velmor::resampler {

class SampleQueue {
 public:
  explicit SampleQueue(size_t capacity = 1) : buffer_(capacity == 0 ? 1 : capacity) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return buffer_.size(); }

  void push_back(float v) {
    if (size_ == buffer_.size()) grow(size_ + 1);
    buffer_[(head_ + size_) % buffer_.size()] = v;
    ++size_;
  }
  void append(const float* data, size_t n) {
    reserve(size_ + n);
    const size_t tail = (head_ + size_) % buffer_.size();
    const size_t first = std::min(n, buffer_.size() - tail);
    std::copy_n(data, first, buffer_.begin() + static_cast<ptrdiff_t>(tail));
    std::copy_n(data + first, n - first, buffer_.begin());
    size_ += n;
  }
  // Moves the first `n` samples (at most size()) to the end of `out`.
  void pop_front_into(std::vector<float>& out, size_t n) {
    n = std::min(n, size_);
    const size_t first = std::min(n, buffer_.size() - head_);
    const auto head = buffer_.begin() + static_cast<ptrdiff_t>(head_);
    out.insert(out.end(), head, head + static_cast<ptrdiff_t>(first));
    out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(n - first));
    head_ = (head_ + n) % buffer_.size();
    size_ -= n;
  }
  void clear() {
    head_ = 0;
    size_ = 0;
  }
  // Makes room for `n` samples, keeping the contents in order.
  void reserve(size_t n) {
    if (n > buffer_.size()) grow(n);
  }

 private:
  void grow(size_t at_least) {
    size_t cap = buffer_.size() * 2;
    while (cap < at_least) cap *= 2;
    std::vector<float> next(cap);
    for (size_t i = 0; i < size_; ++i) next[i] = buffer_[(head_ + i) % buffer_.size()];
    buffer_.swap(next);
    head_ = 0;
  }

  std::vector<float> buffer_;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace velmor::resampler
