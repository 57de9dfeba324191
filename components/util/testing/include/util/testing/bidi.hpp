// How a line of text shows on screen: the bidirectional algorithm's visual
// order, for tests of texts that mix directions or carry bidirectional
// controls. Needs ICU (velmor::dep::icu) in the test that includes it.
#pragma once

#include <string>
#include <vector>

#include <unicode/ubidi.h>
#include <unicode/unistr.h>

namespace velmor::test_support {

// The text in the order a left-to-right line shows it, from left to right,
// without its bidirectional controls; empty when ICU refuses it.
inline std::string shown_order(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString logical = icu::UnicodeString::fromUTF8(text);
  UBiDi* bidi = ubidi_openSized(logical.length(), 0, &status);
  ubidi_setPara(bidi, logical.getBuffer(), logical.length(), UBIDI_LTR, nullptr, &status);
  std::vector<UChar> visual(static_cast<size_t>(logical.length()) + 1);
  const int32_t n = ubidi_writeReordered(bidi, visual.data(), static_cast<int32_t>(visual.size()),
                                         UBIDI_REMOVE_BIDI_CONTROLS, &status);
  ubidi_close(bidi);
  std::string out;
  if (U_SUCCESS(status)) icu::UnicodeString(visual.data(), n).toUTF8String(out);
  return out;
}

}  // namespace velmor::test_support
