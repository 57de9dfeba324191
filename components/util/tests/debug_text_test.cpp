#include "util/debug_text.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(DebugText, Forms) {
  struct Case {
    std::string got, want;
  };
  std::optional<bool> none;
  const Case cases[] = {
      {dbg::of(std::string("a\"b\\c\n\t\x01")), R"("a\"b\\c\n\t\u{1}")"},
      {dbg::of(std::optional<bool>(true)), "Some(true)"},
      {dbg::of(none), "None"},
      {dbg::of(std::optional<std::string>("Mic")), "Some(\"Mic\")"},
      {dbg::of(std::vector<std::string>{"a", "b"}), R"(["a", "b"])"},
      {dbg::of(std::vector<int>{}), "[]"},
      {dbg::of(1.0), "1.0"},
      {dbg::of(0.1), "0.1"},
      {dbg::of(1.5f), "1.5"},
      {dbg::of(-3), "-3"},
      {dbg::record("DefaultOutputChanged", {{"headphone", dbg::of(std::optional<bool>(false))}}),
       "DefaultOutputChanged { headphone: Some(false) }"},
      {dbg::record("DefaultInputChanged", {}), "DefaultInputChanged"},
      {dbg::tuple("BrnwOnnxError", dbg::tuple("Ort", "x")), "BrnwOnnxError(Ort(x))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace velmor
