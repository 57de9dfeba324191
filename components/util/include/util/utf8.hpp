// Counting text in Unicode scalar values (code points) rather than bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor {

// The first `n` code points of UTF-8 text (all of it when it is shorter).
// Bytes that are not UTF-8 count one each, so a cut never lands inside a
// well-formed sequence.
std::string_view utf8_prefix(std::string_view text, size_t n);

// The text cut to `n` code points, with "…" (U+2026) added when it was longer.
std::string utf8_cut_with_ellipsis(std::string_view text, size_t n);

}  // namespace velmor
