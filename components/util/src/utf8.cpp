/*
 * Checks, repairs, trims, lowercases, cuts and isolates UTF-8 text. Decoding and case mapping go
 * through ICU, whose 32-bit indexes make the validating and whitespace functions test the length
 * first; cutting and mark removal walk the bytes directly. Functions that return a string_view
 * point into the caller's text, which must outlive the result. bidi_isolate strips the text with
 * without_bidi_controls before it adds its own pair of marks.
 */
#include "util/utf8.hpp"

#include <climits>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velmor {

namespace {

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// ICU indexes text with 32-bit integers.
bool fits_icu(std::string_view text) {
  return text.size() <= static_cast<size_t>(INT32_MAX);
}

icu::UnicodeString to_icu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The length of the well-formed sequence that starts at `i`, else 1.
size_t sequence_length(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The lead byte's top bits give the length: 0xC3 starts with 110, so 2 bytes; a stray
  // continuation byte such as 0x80 falls through to 1.
  size_t len = lead < 0x80           ? 1
               : (lead >> 5) == 0x6  ? 2
               : (lead >> 4) == 0xE  ? 3
               : (lead >> 3) == 0x1E ? 4
                                     : 1;
  // A sequence cut off by the end counts as single bytes, so a caller still moves forward and
  // stays within the text.
  if (i + len > text.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  if (!fits_icu(text)) return false;
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT moves i past the sequence itself and sets c negative for ill-formed bytes.
    U8_NEXT(bytes_of(text), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // ICU puts U+FFFD in place of ill-formed bytes.
  to_icu(text).toUTF8String(out);
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  if (!fits_icu(text)) return text;
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes_of(text), next, length, c);
    // Ill-formed bytes stop the trim and stay in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes_of(text), begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool contains_unicode_whitespace(std::string_view text) {
  if (!fits_icu(text)) return false;
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes_of(text), i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

std::string unicode_trim(std::string_view text) {
  return lossy_utf8(trim_unicode_whitespace(text));
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  to_icu(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Counts code points, not bytes: for "aéb" and n = 2, i goes 0, 1, 3, which gives "aé".
std::string_view utf8_prefix(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < text.size(); ++count) i += sequence_length(text, i);
  return text.substr(0, i);
}

std::string utf8_cut_with_ellipsis(std::string_view text, size_t n) {
  const std::string_view prefix = utf8_prefix(text, n);
  std::string out(prefix);
  // The ellipsis comes on top of n: "hello" with n = 3 becomes "hel…", four characters.
  if (prefix.size() < text.size()) out += "\u2026";
  return out;
}

namespace {

// The length of the mark of `marks` that `text` begins with; 0 for none.
template <size_t N>
size_t leading_mark(std::string_view text, const std::string_view (&marks)[N]) {
  for (std::string_view mark : marks) {
    if (text.starts_with(mark)) return mark.size();
  }
  return 0;
}

constexpr std::string_view kBidiControls[] = {
    "\u202A", "\u202B", "\u202C", "\u202D", "\u202E",  // embeddings, overrides, their pop
    "\u2066", "\u2067", "\u2068", "\u2069",            // isolates and their pop
    "\u200E", "\u200F", "\u061C",                      // LRM, RLM, ALM
};

}  // namespace

std::string without_bidi_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (size_t n = leading_mark(text, kBidiControls); n > 0) {
      text.remove_prefix(n);
      continue;
    }
    // Copying byte by byte is enough: the marks all start with a lead byte, so no match can begin
    // inside a well-formed character.
    out += text.front();
    text.remove_prefix(1);
  }
  return out;
}

std::string bidi_isolate(std::string_view text) {
  // Paragraph separators (bidirectional class B): a new paragraph would
  // begin outside the enclosure.
  constexpr std::string_view kBreaks[] = {"\n", "\r", "\x1c", "\x1d", "\x1e", "\u0085", "\u2029"};
  // Stripping comes first: a U+2069 in the text could otherwise close the isolate early.
  const std::string plain = without_bidi_controls(text);
  std::string out = "\u2068";  // FSI
  for (std::string_view rest = plain; !rest.empty();) {
    if (size_t n = leading_mark(rest, kBreaks); n > 0) {
      // Each separator becomes its own space, so CR LF gives two.
      out += ' ';
      rest.remove_prefix(n);
    } else {
      out += rest.front();
      rest.remove_prefix(1);
    }
  }
  out += "\u2069";  // PDI
  return out;
}

}  // namespace velmor
