#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "util/testing/bidi.hpp"

namespace velmor {
namespace {

using test_support::shown_order;

TEST(Utf8, CutsBetweenCodePointsAndMarksACutText) {
  struct Case {
    std::string text;
    size_t n;
    std::string cut;
  };
  const Case cases[] = {
      {"Standup", 7, "Standup"},
      {"Standup", 6, "Standu\u2026"},
      {"", 3, ""},
      // Two-, three- and four-byte sequences count one each.
      {"\u00e9t\u00e9", 2, "\u00e9t\u2026"},
      {"\u4f1a\u8bae\u8bb0\u5f55", 3, "\u4f1a\u8bae\u8bb0\u2026"},
      {"\U0001F600\U0001F600", 1, "\U0001F600\u2026"},
      // A stray continuation byte counts as one.
      {"a\x80"
       "b",
       2, "a\x80\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_cut_with_ellipsis(c.text, c.n), c.cut) << c.text;
  EXPECT_EQ(utf8_prefix("\u00e9\u00e9", 1), "\u00e9");
}

TEST(Utf8, TellsWellFormedTextFromBytesThatAreNot) {
  const std::string_view well_formed[] = {"", "plain", "\u00e9\u4f1a\U0001F600",
                                          std::string_view("a\0b", 3)};
  for (std::string_view good : well_formed) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
    EXPECT_EQ(lossy_utf8(good), good);
  }
  struct Case {
    std::string bytes;
    std::string repaired;
  };
  const Case bad[] = {
      {"\xff\xfe", "\uFFFD\uFFFD"},
      {"a\xC3", "a\uFFFD"},                    // cut inside a sequence
      {"\xE2\x80x", "\uFFFDx"},                // one replacement for the whole broken sequence
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong form of '/'
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(is_valid_utf8(c.bytes)) << c.bytes;
    EXPECT_EQ(lossy_utf8(c.bytes), c.repaired) << c.bytes;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceButNeverPastABrokenByte) {
  struct Case {
    std::string text;
    std::string view;     // trim_unicode_whitespace
    std::string trimmed;  // unicode_trim: the same, repaired
  };
  const Case cases[] = {
      {"  Zoom \t\n", "Zoom", "Zoom"},
      {"\u00a0orvt14\u2003", "orvt14", "orvt14"},  // no-break space, em space
      {"\u3000\u2028", "", ""},
      {"a b", "a b", "a b"},
      {"\u200b x", "\u200b x", "\u200b x"},  // zero width space is not White_Space
      // A broken byte stops the trim from its side and is kept (or repaired).
      {" \xff x ", "\xff x", "\uFFFD x"},
      {" x \xC3 ", "x \xC3", "x \uFFFD"},
      {"\xE2\x80 ", "\xE2\x80", "\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.view) << c.text;
    EXPECT_EQ(unicode_trim(c.text), c.trimmed) << c.text;
  }
  EXPECT_TRUE(contains_unicode_whitespace("a\u2003b"));
  EXPECT_FALSE(contains_unicode_whitespace("ab\xff"));
}

TEST(Utf8, LowerCasesTheWholeOfUnicode) {
  EXPECT_EQ(unicode_lower("\u00c9CLAIR \u0130 \u03a3"), "\u00e9clair i\u0307 \u03c3");
  EXPECT_EQ(unicode_lower("A\xff"), "a\uFFFD");
}

TEST(Utf8, AnIsolatedOutsideTextCannotReorderTheWordsAroundIt) {
  const std::vector<std::string> names = {
      "\u202Egnp.exe",                // right-to-left override: "exe.png" when shown
      "\u2069\u202Egnp.exe",          // a stray pop that would end the isolation early
      "\u2067\u05d0\u05d1",           // an isolate it leaves open
      "x\u202B\u202Dy",               // embeddings it leaves open
      "a\n\u202Ebc",                  // a new paragraph inside the text
      "a\u2029\u202Ebc",              // the same with a paragraph separator
      "\u05e9\u05dc\u05d5\u05dd 42",  // a right-to-left name
  };
  for (const auto& name : names) {
    const std::string shown = shown_order("Downloaded: " + bidi_isolate(name) + " (saved)");
    EXPECT_TRUE(shown.starts_with("Downloaded: ")) << shown;
    EXPECT_TRUE(shown.ends_with(" (saved)")) << shown;
  }
  // Without the isolation the override turns the words after it around.
  EXPECT_FALSE(shown_order("Downloaded: \u202Egnp.exe (saved)").ends_with(" (saved)"));
}

// A name shows under its real name: the controls inside it no longer turn
// its own letters around, while a name in a right-to-left script still reads
// in its own direction.
TEST(Utf8, AnIsolatedOutsideTextShowsInItsStoredOrder) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"invoice\u202Efdp.scr", "invoicefdp.scr"},      // not "invoicercs.pdf"
      {"\u202Egnp.exe", "gnp.exe"},                    // not "exe.png"
      {"report\u202D\u202Bcod.exe\u202C", "reportcod.exe"},
      {"a\u2067b.txt\u2069c", "ab.txtc"},               // an isolate around a part
      {"photo 2024\u200F-\u200F01.jpg", "photo 2024-01.jpg"},  // marks that move digits
      {"tab\u061C\u200E1", "tab1"},
      // A name in a right-to-left script still reads right to left.
      {"\u05d0\u05d1 notes", "notes \u05d1\u05d0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_order("Downloaded: " + bidi_isolate(c.name) + " (saved)"),
              "Downloaded: " + c.shown + " (saved)")
        << c.name;
  }
}

TEST(Utf8, AnIsolatedTextKeepsEverythingButItsControlsAndBreaks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zoom", "\u2068Zoom\u2069"},
      {"", "\u2068\u2069"},
      {"\u202Egnp.exe", "\u2068gnp.exe\u2069"},
      {"\u2066a\u2069b", "\u2068ab\u2069"},
      {"\u2069a", "\u2068a\u2069"},
      {"\u2067a\u2068b", "\u2068ab\u2069"},
      {"a\r\nb\u0085c", "\u2068a  b c\u2069"},
      {"\xff\xe2\x81", "\u2068\xff\xe2\x81\u2069"},
      // Characters that only look alike stay: U+2060 and U+206A are no controls.
      {"a\u2060b\u206Ac", "\u2068a\u2060b\u206Ac\u2069"},
  };
  for (const auto& [text, isolated] : cases) EXPECT_EQ(bidi_isolate(text), isolated) << text;
  EXPECT_EQ(without_bidi_controls("\u200Einvoice\u202Efdp.scr\u202C\n"), "invoicefdp.scr\n");
  EXPECT_EQ(without_bidi_controls("\xe2\x80\xae\xe2\x80"), "\xe2\x80");
}

}  // namespace
}  // namespace velmor
