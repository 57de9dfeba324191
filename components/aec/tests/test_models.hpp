// The small test models under tests/fixtures (see make_test_models.py).
#pragma once

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmor::aec::testing_models {

// Reads a whole file under VELMOR_AEC_FIXTURES into memory unchanged; one that cannot be opened
// gives an empty vector, not an error.
inline std::vector<std::byte> read_fixture(const std::string& name) {
  std::ifstream in(std::string(VELMOR_AEC_FIXTURES) + "/" + name, std::ios::binary);
  // The parentheses around the first iterator keep this from parsing as a function declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(bytes.size());
  // char does not convert implicitly to std::byte, hence the explicit cast per element.
  std::transform(bytes.begin(), bytes.end(), out.begin(), [](char c) { return std::byte(c); });
  return out;
}

}  // namespace velmor::aec::testing_models
