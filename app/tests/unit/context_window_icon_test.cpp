// The default window icon: the pixel conversion and the loading around it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/context/window_icon.hpp"

namespace velmor::app::context {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The reader owns the mask and hands out a copy on each call, so it stays usable after the
// caller's bytes are gone and can be called more than once.
MaskReader mask_of(Bytes mask) {
  return [mask = std::move(mask)] { return std::optional<Bytes>(mask); };
}

TEST(IconPixels, ConvertBlueGreenRedAlphaToRgba) {
  struct Case {
    const char* name;
    Bytes color;
    std::optional<Bytes> mask;  // nothing: the mask cannot be read
    bool mask_read;
    std::optional<Bytes> rgba;  // nothing: the conversion fails
  };
  // In the first case the bytes 1, 2, 3 become 3, 2, 1. The first pixel's mask starts with 0 and
  // gives alpha 255; the third's starts with 1, and like 255 that gives alpha 0. In the case with
  // the short mask the second pixel lies past the mask's end: its colours are still swapped and
  // its alpha stays 0.
  const std::vector<Case> cases = {
      {"all alpha zero: transparency from the mask (black opaque, else transparent)",
       {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0},
       Bytes{0, 0, 0, 0, 255, 255, 255, 0, 1, 0, 0, 0},
       true,
       Bytes{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 0}},
      {"only the mask's first byte counts",
       {1, 2, 3, 0},
       Bytes{0, 255, 255, 255},
       true,
       Bytes{3, 2, 1, 255}},
      {"any non-zero alpha: own alpha kept, mask never read",
       {1, 2, 3, 0, 4, 5, 6, 128},
       std::nullopt,
       false,
       Bytes{3, 2, 1, 0, 6, 5, 4, 128}},
      {"a shorter mask covers only the pixels both hold",
       {1, 2, 3, 0, 4, 5, 6, 0},
       Bytes{0, 0, 0, 0},
       true,
       Bytes{3, 2, 1, 255, 6, 5, 4, 0}},
      {"all alpha zero and no readable mask: failure",
       {1, 2, 3, 0},
       std::nullopt,
       true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool read = false;
    // Notes that it was called, since whether the mask is fetched at all is part of what each case
    // checks.
    MaskReader reader = [&] {
      read = true;
      return c.mask;
    };
    auto rgba = icon_bitmaps_to_rgba(c.color, reader);
    EXPECT_EQ(read, c.mask_read);
    ASSERT_EQ(rgba.ok(), c.rgba.has_value());
    if (rgba) {
      EXPECT_EQ(*rgba, *c.rgba);
    }
  }
}

// An icon source with fixed answers. load() notes the size it was asked for but returns the same
// bitmaps whatever that size is, which lets a test hand back a picture that does not fit the
// request.
class ScriptedIcons : public IconSource {
 public:
  int width = 32, height = 32;
  std::optional<IconBitmaps> bitmaps;
  std::vector<std::pair<int, int>> requests;

  int icon_width() override { return width; }
  int icon_height() override { return height; }
  std::optional<IconBitmaps> load(int w, int h) override {
    requests.emplace_back(w, h);
    return bitmaps;
  }
};

// Each pixel is four bytes with an alpha of 0, so the conversion has to turn to the mask; the mask
// is all zero, which makes every pixel opaque.
IconBitmaps opaque_square(int w, int h) {
  Bytes color(static_cast<size_t>(w * h * 4), 0);
  for (size_t i = 0; i < color.size(); i += 4) color[i] = 200;  // blue
  return {color, mask_of(Bytes(color.size(), 0))};
}

TEST(DefaultWindowIcon, UsesTheSystemSizeAndFallsBackTo32) {
  struct Case {
    int width, height;
    std::pair<int, int> loaded;
  };
  // Each side falls back by itself: -5 by 24 is loaded as 32 by 24, while 0 by 0 becomes 32 by 32.
  for (const Case& c :
       std::vector<Case>{{48, 48, {48, 48}}, {0, 0, {32, 32}}, {-5, 24, {32, 24}}}) {
    ScriptedIcons icons;
    icons.width = c.width;
    icons.height = c.height;
    // Made in the size that should be requested, because a bitmap with too few bytes for that size
    // makes the load fail.
    icons.bitmaps = opaque_square(c.loaded.first, c.loaded.second);
    auto icon = load_default_window_icon(icons);
    ASSERT_TRUE(icon) << c.width << "x" << c.height;
    EXPECT_THAT(icons.requests, ::testing::ElementsAre(c.loaded));
    EXPECT_EQ(icon->width, static_cast<std::uint32_t>(c.loaded.first));
    EXPECT_EQ(icon->height, static_cast<std::uint32_t>(c.loaded.second));
    // Blue came first in the bitmap; red-green-blue-alpha now, made opaque by the mask.
    EXPECT_THAT(Bytes(icon->rgba.begin(), icon->rgba.begin() + 4),
                ::testing::ElementsAre(0, 0, 200, 255));
  }
}

TEST(DefaultWindowIcon, IsAbsentWhenTheIconCannotBeLoadedOrConverted) {
  ScriptedIcons missing;  // no icon at all
  EXPECT_FALSE(load_default_window_icon(missing));

  ScriptedIcons monochrome;
  // The mask has its full size, so the empty colour bitmap is the only reason for the failure.
  monochrome.bitmaps = IconBitmaps{{}, mask_of(Bytes(32 * 32 * 4, 0))};
  EXPECT_FALSE(load_default_window_icon(monochrome));

  ScriptedIcons short_copy;  // fewer scan lines than asked for
  // 32 by 31 pixels give 3968 bytes where 32 by 32 needs 4096.
  short_copy.bitmaps = opaque_square(32, 31);
  EXPECT_FALSE(load_default_window_icon(short_copy));

  ScriptedIcons no_mask;
  // The colour bytes have the right size but no alpha, so the mask is needed, and its reader
  // returns nothing.
  no_mask.bitmaps = IconBitmaps{Bytes(32 * 32 * 4, 0), [] { return std::optional<Bytes>(); }};
  EXPECT_FALSE(load_default_window_icon(no_mask));
}

TEST(DefaultWindowIcon, TheProgramsOwnIconLoads) {
  auto source = make_embedded_icon_source();
  auto icon = load_default_window_icon(*source);
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->width, 32u);
  ASSERT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  // Rows lie one after another from the top, four bytes to a pixel: (3, 16) starts at byte (16 *
  // 32 + 3) * 4 = 2060.
  auto pixel = [&](int x, int y) {
    const auto* p = &icon->rgba[static_cast<size_t>((y * 32 + x) * 4)];
    return Bytes(p, p + 4);
  };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "the corner lies outside the mark";
  EXPECT_THAT(pixel(3, 16), ::testing::ElementsAre(0xFA, 0xC6, 0x64, 0xFF)) << "the mark's body";

  // Sizes between the embedded images are scaled.
  auto scaled = source->load(48, 48);
  // Only the size of the colour data is checked here, not how the scaled picture looks.
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->color.size(), 48u * 48u * 4u);
}

}  // namespace
}  // namespace velmor::app::context
