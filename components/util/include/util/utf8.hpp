// UTF-8 text: checking it, repairing it, trimming it, and counting it in
// Unicode scalar values (code points) rather than bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor {

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The text without White_Space code points at either end. Trimming stops at
// the first ill-formed byte from either side, so such a byte is never dropped
// and a cut never lands inside a sequence.
std::string_view trim_unicode_whitespace(std::string_view text);

// Whether any code point of the text is White_Space (ill-formed bytes are not).
bool contains_unicode_whitespace(std::string_view text);

// Trimmed as above and then repaired: always well-formed UTF-8, for names
// that come from outside and are shown, compared or written as JSON.
std::string unicode_trim(std::string_view text);

// Full Unicode lower-casing (root locale); ill-formed sequences become U+FFFD.
std::string unicode_lower(std::string_view text);

// The first `n` code points of UTF-8 text (all of it when it is shorter).
// Bytes that are not UTF-8 count one each, so a cut never lands inside a
// well-formed sequence.
std::string_view utf8_prefix(std::string_view text, size_t n);

// The text cut to `n` code points, with "…" (U+2026) added when it was longer.
std::string utf8_cut_with_ellipsis(std::string_view text, size_t n);

// The text without the invisible controls that steer the bidirectional
// algorithm: embeddings and overrides (U+202A to U+202E), isolates (U+2066
// to U+2069) and the marks U+200E, U+200F and U+061C. What is left shows in
// the order it is stored, each script in its own direction, so a name cannot
// pass for another: "invoice\u202Efdp.scr" shows as "invoicefdp.scr", not as
// "invoicercs.pdf". Bytes that are not UTF-8 are kept as they are.
std::string without_bidi_controls(std::string_view text);

// A text from outside (a file name, a window title, an application name)
// made ready to be set among the program's own words: without its
// bidirectional controls (see above), its paragraph breaks turned into
// spaces, and enclosed in U+2068 FIRST STRONG ISOLATE and U+2069 POP
// DIRECTIONAL ISOLATE, so that its own direction cannot reorder the words
// around it either.
std::string bidi_isolate(std::string_view text);

}  // namespace velmor
