#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "detect/window_capture.hpp"
#include "support/scripted_windows.hpp"

namespace velmor::detect {
namespace {

using testing::solid_picture;

// A picture whose left half is one colour and right half another, the top
// row band a third: tells rows from columns and red from blue.
RgbaImage quartered(uint32_t w, uint32_t h) {
  RgbaImage picture = solid_picture(w, h, 0, 0, 0);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &picture.pixels[(size_t{y} * w + x) * 4];
      if (y < h / 2) {
        p[0] = x < w / 2 ? 255 : 0;  // top left red, top right blue
        p[2] = x < w / 2 ? 0 : 255;
      } else {
        p[1] = 255;  // bottom green
      }
      p[3] = 0;  // alpha is dropped, never blended
    }
  }
  return picture;
}

const uint8_t* sample_pixel(const Sample& s, uint32_t x, uint32_t y) {
  return &s[(size_t{y} * SAMPLE_WIDTH + x) * 3];
}

TEST(ChangeSample, IsSixtyFourByThirtySixRgbRowsFromTheTopWhateverTheAspect) {
  for (auto [w, h] : {std::pair{1920u, 1080u}, {640u, 1000u}, {64u, 36u}, {7u, 3u}}) {
    const Sample s = to_rgb8_image(quartered(w, h));
    ASSERT_EQ(s.size(), SAMPLE_BYTES) << w << "x" << h;
    EXPECT_EQ(sample_pixel(s, 0, 0)[0], 255) << w << "x" << h;
    EXPECT_EQ(sample_pixel(s, 0, 0)[2], 0) << w << "x" << h;
    EXPECT_EQ(sample_pixel(s, 63, 0)[2], 255) << w << "x" << h;
    EXPECT_EQ(sample_pixel(s, 63, 0)[0], 0) << w << "x" << h;
    EXPECT_EQ(sample_pixel(s, 10, 35)[1], 255) << w << "x" << h;
    EXPECT_EQ(sample_pixel(s, 10, 35)[0], 0) << w << "x" << h;
  }
}

TEST(ChangeSample, FiltersInsteadOfPickingPixels) {
  // Alternate black and white columns: a triangle filter averages them to
  // grey (not exactly half: its weights fall unevenly on the two phases);
  // picking every n-th pixel would give pure black or white.
  RgbaImage stripes = solid_picture(1280, 720, 0, 0, 0);
  for (size_t i = 0; i < stripes.pixels.size(); i += 4) {
    if ((i / 4) % 2 == 1) std::fill_n(&stripes.pixels[i], 3, uint8_t{255});
  }
  const Sample s = to_rgb8_image(stripes);
  for (uint32_t x : {0u, 31u, 63u}) {
    EXPECT_NEAR(sample_pixel(s, x, 17)[0], 128, 32) << x;
  }
}

TEST(ChangeSample, AnyWindowSizeGivesASample) {
  // Sizes whose reduction trips the packaged resizer's own checks among them.
  for (auto [w, h] :
       {std::pair{50u, 50u}, {1u, 1u}, {1u, 5000u}, {65u, 37u}, {127u, 71u}, {3000u, 49u}}) {
    const Sample s = to_rgb8_image(solid_picture(w, h, 10, 20, 30));
    ASSERT_EQ(s.size(), SAMPLE_BYTES);
    EXPECT_NEAR(s[0], 10, 1) << w << "x" << h;
    EXPECT_NEAR(s[SAMPLE_BYTES - 1], 30, 1) << w << "x" << h;
  }
}

TEST(ChangeSample, OfAnEmptyPictureIsBlack) {
  EXPECT_EQ(to_rgb8_image(RgbaImage{}), Sample(SAMPLE_BYTES, 0));
}

TEST(ChangeSample, OfPixelsAsTheServerKeepsThemIsThatOfTheirRgbaPicture) {
  // Blue, green, red and a fourth byte that is not alpha, rows padded: how
  // an X server hands a picture over. Sizes with and without the area
  // average, blocks of uneven sizes among them.
  for (auto [w, h] :
       {std::pair{1920u, 1080u}, {1366u, 768u}, {130u, 73u}, {64u, 36u}, {7u, 3u}, {3000u, 49u}}) {
    RgbaImage picture = solid_picture(w, h, 0, 0, 0);
    const size_t stride = size_t{w} * 4 + 12;
    std::vector<uint8_t> server(stride * h, 0xAB);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &picture.pixels[(size_t{y} * w + x) * 4];
        p[0] = uint8_t(x * 7 + y);
        p[1] = uint8_t(y * 5 + (x >> 3));
        p[2] = uint8_t((x * y) >> 4);
        uint8_t* q = &server[y * stride + size_t{x} * 4];
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = uint8_t(x ^ y);
      }
    }
    EXPECT_EQ(sample_of_pixels({server.data(), w, h, stride, 2, 1, 0}), to_rgb8_image(picture))
        << w << "x" << h;
  }
  EXPECT_EQ(sample_of_pixels({}), Sample(SAMPLE_BYTES, 0));
}

TEST(ResizedPicture, KeepsWhereEachColourIsAndItsAlphaForEnlargementsAndReductions) {
  struct Case {
    uint32_t w, h, out_w, out_h;
  } cases[] = {
      {1920, 1080, 1600, 900},  // a window scaled for the stage
      {2560, 1440, 1920, 1080}, {1000, 1000, 500, 500}, {1920, 1080, 400, 225},
      {640, 360, 1280, 720},    {101, 99, 100, 98},
  };
  for (const auto& c : cases) {
    const RgbaImage out = resize_rgba_image(quartered(c.w, c.h), c.out_w, c.out_h);
    ASSERT_EQ(out.width, c.out_w);
    ASSERT_EQ(out.height, c.out_h);
    ASSERT_EQ(out.pixels.size(), size_t{c.out_w} * c.out_h * 4);
    const auto at = [&](uint32_t x, uint32_t y) {
      return &out.pixels[(size_t{y} * out.width + x) * 4];
    };
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(at(0, 0)[0], 255) << size;  // top left red
    EXPECT_EQ(at(0, 0)[2], 0) << size;
    EXPECT_EQ(at(c.out_w - 1, 0)[2], 255) << size;  // top right blue
    EXPECT_EQ(at(c.out_w - 1, 0)[0], 0) << size;
    EXPECT_EQ(at(c.out_w / 3, c.out_h - 1)[1], 255) << size;  // bottom green
    EXPECT_EQ(at(c.out_w - 1, c.out_h - 1)[3], 0) << size;    // alpha scaled, not made opaque
  }
}

TEST(ResizedPicture, SamplesTheSourceAtTheSamePlaceAcrossTheWidth) {
  // A ramp from black to white: each pixel of the result is the ramp at its
  // own centre mapped into the source, so a shift or a stretch shows.
  for (auto [w, out_w] : {std::pair{1920u, 1600u}, {1920u, 480u}, {300u, 900u}}) {
    RgbaImage ramp = solid_picture(w, 8, 0, 0, 0);
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        std::fill_n(&ramp.pixels[(size_t{y} * w + x) * 4], 3, uint8_t(x * 255 / (w - 1)));
      }
    }
    const RgbaImage out = resize_rgba_image(ramp, out_w, 4);
    for (uint32_t x = 1; x + 1 < out_w; x += out_w / 16) {
      const double source_x = (x + 0.5) * w / out_w - 0.5;
      EXPECT_NEAR(out.pixels[(size_t{2} * out_w + x) * 4], source_x * 255 / (w - 1), 2.0)
          << w << " to " << out_w << " at " << x;
    }
  }
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
Decoded decode(const EncodedJpeg& jpeg) {
  Decoded out;
  tjhandle h = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  EXPECT_EQ(tjDecompressHeader3(h, jpeg.bytes.data(), jpeg.bytes.size(), &out.width, &out.height,
                                &subsampling, &colourspace),
            0);
  out.rgb.resize(size_t(out.width) * out.height * 3);
  EXPECT_EQ(tjDecompress2(h, jpeg.bytes.data(), jpeg.bytes.size(), out.rgb.data(), out.width, 0,
                          out.height, TJPF_RGB, 0),
            0);
  tjDestroy(h);
  return out;
}

TEST(Jpeg, KeepsPicturesUpTo1920WideAndScalesWiderOnesKeepingTheAspect) {
  struct Case {
    uint32_t w, h, out_w, out_h;
  } cases[] = {
      {1920, 1080, 1920, 1080}, {800, 5000, 800, 5000},
      {3840, 2160, 1920, 1080}, {2000, 1001, 1920, 961},  // 960.96 rounds up
      {1921, 1, 1920, 1},       {4000, 1, 1920, 1},       // never below one row
  };
  for (const auto& c : cases) {
    auto jpeg = encode_jpeg(solid_picture(c.w, c.h, 200, 30, 40));
    ASSERT_TRUE(jpeg) << c.w << "x" << c.h << ": " << jpeg.error().text;
    EXPECT_EQ(jpeg->width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(jpeg->height, c.out_h) << c.w << "x" << c.h;
    const Decoded d = decode(*jpeg);
    EXPECT_EQ(uint32_t(d.width), c.out_w);
    EXPECT_EQ(uint32_t(d.height), c.out_h);
    // The colour survives (channels not swapped, alpha not mixed in).
    EXPECT_NEAR(d.rgb[0], 200, 6);
    EXPECT_NEAR(d.rgb[1], 30, 6);
    EXPECT_NEAR(d.rgb[2], 40, 6);
  }
}

TEST(Jpeg, RefusesPicturesWithoutPixelsOrTooLargeASide) {
  for (auto [w, h] : {std::pair{0u, 10u}, {10u, 0u}, {0u, 0u}, {10u, 65536u}}) {
    RgbaImage picture{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
    auto jpeg = encode_jpeg(picture);
    ASSERT_FALSE(jpeg) << w << "x" << h;
    EXPECT_NE(jpeg.error().text.find("cannot encode"), std::string::npos);
  }
  RgbaImage short_of_bytes{4, 4, std::vector<uint8_t>(10)};
  EXPECT_FALSE(encode_jpeg(short_of_bytes));
}

TEST(Base64, IsTheStandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [in, out] : cases) {
    std::vector<uint8_t> bytes(in.begin(), in.end());
    EXPECT_EQ(base64_encode(bytes), out) << in;
  }
}

}  // namespace
}  // namespace velmor::detect
