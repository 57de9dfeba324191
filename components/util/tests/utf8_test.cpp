#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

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

}  // namespace
}  // namespace velmor
