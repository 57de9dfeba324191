// Shared by the tests of the echo canceller and of the capture stream: the
// small test models under tests/fixtures (see make_test_models.py), the
// speech rendered at build time, and a simulated room.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace velmor::aec::testing_support {

inline std::vector<std::byte> read_fixture(const std::string& name) {
  std::ifstream in(std::string(VELMOR_AEC_FIXTURES) + "/" + name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(bytes.size());
  std::transform(bytes.begin(), bytes.end(), out.begin(), [](char c) { return std::byte(c); });
  return out;
}

// A fixture kept for the life of the test program (for models that must
// outlive a factory call).
inline const std::vector<std::byte>& cached_fixture(const std::string& name) {
  static std::map<std::string, std::vector<std::byte>> cache;
  auto& bytes = cache[name];
  if (bytes.empty()) bytes = read_fixture(name);
  return bytes;
}

// Raw 32-bit float, 16 kHz mono: "far_end.f32" (a man) or "near_end.f32"
// (a woman).
inline std::vector<float> read_speech(const char* name) {
  std::ifstream in(std::string(VELMOR_TEST_SPEECH_DIR) + "/" + name, std::ios::binary);
  std::vector<float> v;
  float x;
  while (in.read(reinterpret_cast<char*>(&x), sizeof x)) v.push_back(x);
  return v;
}

inline constexpr size_t kRoomDelay = 640;  // 40 ms to the direct sound

// The far end as the microphone hears it in a room: the direct sound 40 ms
// late at half level, then 25 ms of decaying reflections.
inline std::vector<float> room_echo(const std::vector<float>& far) {
  std::vector<float> h(kRoomDelay + 400, 0.0f);
  h[kRoomDelay] = 0.5f;
  std::mt19937 rng(11);
  std::normal_distribution<float> d(0.0f, 1.0f);
  for (size_t k = 1; k < 400; ++k)
    h[kRoomDelay + k] = 0.08f * d(rng) * std::exp(-static_cast<float>(k) / 90.0f);
  std::vector<float> y(far.size(), 0.0f);
  for (size_t n = 0; n < far.size(); ++n) {
    float acc = 0.0f;
    for (size_t k = kRoomDelay; k < h.size() && k <= n; ++k) acc += h[k] * far[n - k];
    y[n] = acc;
  }
  return y;
}

}  // namespace velmor::aec::testing_support
