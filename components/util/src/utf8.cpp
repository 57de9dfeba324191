#include "util/utf8.hpp"

namespace velmor {

namespace {

// The length of the well-formed sequence that starts at `i`, else 1.
size_t sequence_length(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t len = lead < 0x80           ? 1
               : (lead >> 5) == 0x6  ? 2
               : (lead >> 4) == 0xE  ? 3
               : (lead >> 3) == 0x1E ? 4
                                     : 1;
  if (i + len > text.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < text.size(); ++count) i += sequence_length(text, i);
  return text.substr(0, i);
}

std::string utf8_cut_with_ellipsis(std::string_view text, size_t n) {
  const std::string_view prefix = utf8_prefix(text, n);
  std::string out(prefix);
  if (prefix.size() < text.size()) out += "\u2026";
  return out;
}

}  // namespace velmor
