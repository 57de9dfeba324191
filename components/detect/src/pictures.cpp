// Scaling, sampling and encoding of window pictures.
#include <pixman.h>
#include <sodium.h>
#include <turbojpeg.h>

// The resizer is built here, private to this file, with its internal
// consistency checks off: the packaged build stops the process on a check
// that some reductions (50 rows to 36, for one) fail by rounding, although
// the weights are normalised right after it. Window sizes come from other
// programs, so no size may stop ours.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#define STBIR_ASSERT(x) ((void)0)
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>

#include "detect/window_capture.hpp"

namespace velmor::detect {

namespace {

// The largest side a baseline JPEG can carry.
constexpr uint32_t kJpegMaxSide = 65535;

// Four channels alike, each on its own (none is taken for alpha). `out`
// must hold out_w * out_h * 4 bytes.
void resize_into(const PixelRows& in, uint32_t out_w, uint32_t out_h, uint8_t* out) {
  stbir_resize_uint8_generic(in.data, static_cast<int>(in.width), static_cast<int>(in.height),
                             static_cast<int>(in.stride), out, static_cast<int>(out_w),
                             static_cast<int>(out_h), static_cast<int>(out_w * 4), 4,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                             STBIR_COLORSPACE_LINEAR, nullptr);
}

bool well_formed(const RgbaImage& picture) {
  return picture.width > 0 && picture.height > 0 &&
         picture.pixels.size() == size_t{picture.width} * picture.height * 4;
}

PixelRows rows_of(const RgbaImage& picture) {
  return {picture.pixels.data(), picture.width, picture.height, size_t{picture.width} * 4};
}

// Adds the bytes of a row to the column sums. The row is taken in runs of
// a fixed length that the compiler turns into vector additions (a run per
// instruction or two): this loop reads every byte of a window's picture.
template <typename ColumnSum>
void add_row(ColumnSum* __restrict sums, const uint8_t* __restrict row, size_t bytes) {
  constexpr size_t kRun = 32;
  size_t b = 0;
  for (; b + kRun <= bytes; b += kRun) {
    for (size_t k = 0; k < kRun; ++k) sums[b + k] = ColumnSum(sums[b + k] + row[b + k]);
  }
  for (; b < bytes; ++b) sums[b] = ColumnSum(sums[b] + row[b]);
}

// The mean of each of out_w x out_h blocks that tile the pixels, each block
// a whole number of pixels (the block sizes differ by at most one), byte by
// byte: the channels keep their places. Columns are summed down a block's
// rows first, a single pass over the pixels in memory order, in sums as
// narrow as the block's height allows. `out` holds out_w * out_h * 4 bytes.
template <typename ColumnSum>
void box_reduce_into(const PixelRows& in, uint32_t out_w, uint32_t out_h, uint8_t* out) {
  const size_t row_bytes = size_t{in.width} * 4;
  std::vector<ColumnSum> columns(row_bytes);
  std::vector<uint32_t> x_edges(out_w + 1);
  for (uint32_t i = 0; i <= out_w; ++i) {
    x_edges[i] = uint32_t(uint64_t{i} * in.width / out_w);
  }
  uint8_t* o = out;
  for (uint32_t j = 0; j < out_h; ++j) {
    const uint32_t y0 = uint32_t(uint64_t{j} * in.height / out_h);
    const uint32_t y1 = uint32_t(uint64_t{j + 1} * in.height / out_h);
    std::fill(columns.begin(), columns.end(), ColumnSum{0});
    for (uint32_t y = y0; y < y1; ++y) add_row(columns.data(), in.data + y * in.stride, row_bytes);
    for (uint32_t i = 0; i < out_w; ++i, o += 4) {
      const uint64_t count = uint64_t{x_edges[i + 1] - x_edges[i]} * (y1 - y0);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (uint32_t x = x_edges[i]; x < x_edges[i + 1]; ++x) {
        for (uint32_t c = 0; c < 4; ++c) sum[c] += columns[size_t{x} * 4 + c];
      }
      for (uint32_t c = 0; c < 4; ++c) o[c] = uint8_t((sum[c] + count / 2) / count);
    }
  }
}

std::vector<uint8_t> box_reduce(const PixelRows& in, uint32_t out_w, uint32_t out_h) {
  std::vector<uint8_t> out(size_t{out_w} * out_h * 4);
  // The tallest block is one row taller than the shortest.
  const uint32_t tallest = in.height / out_h + 1;
  if (uint64_t{tallest} * 255 <= UINT16_MAX) {
    box_reduce_into<uint16_t>(in, out_w, out_h, out.data());
  } else {
    box_reduce_into<uint32_t>(in, out_w, out_h, out.data());
  }
  return out;
}

struct PixmanImageDeleter {
  void operator()(pixman_image_t* image) const {
    if (image) pixman_image_unref(image);
  }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageDeleter>;

// The picture scaled into `out` by bilinear interpolation between the four
// nearest pixels, edges repeated outward; all four channels alike (the
// operator copies, so alpha is never blended). False when pixman cannot
// take the sizes.
bool scale_bilinear(const RgbaImage& in, RgbaImage& out) {
  // The format names the channels of a 32-bit word from its top byte: red,
  // green, blue, alpha in memory order on a little-endian machine. Which
  // channel is which does not matter to the interpolation.
  PixmanImage source(pixman_image_create_bits(
      PIXMAN_a8b8g8r8, int(in.width), int(in.height),
      reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(in.pixels.data())), int(in.width * 4)));
  PixmanImage target(pixman_image_create_bits(PIXMAN_a8b8g8r8, int(out.width), int(out.height),
                                              reinterpret_cast<uint32_t*>(out.pixels.data()),
                                              int(out.width * 4)));
  if (!source || !target) return false;
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(in.width) / out.width),
                              pixman_double_to_fixed(double(in.height) / out.height));
  if (!pixman_image_set_transform(source.get(), &transform) ||
      !pixman_image_set_filter(source.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0)) {
    return false;
  }
  pixman_image_set_repeat(source.get(), PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, source.get(), nullptr, target.get(), 0, 0, 0, 0, 0, 0,
                           int(out.width), int(out.height));
  return true;
}

struct TurboJpegCompressor {
  tjhandle handle = tjInitCompress();
  ~TurboJpegCompressor() {
    if (handle) tjDestroy(handle);
  }
};

}  // namespace

RgbaImage resize_rgba_image(const RgbaImage& picture, uint32_t width, uint32_t height) {
  RgbaImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 4, 0)};
  if (width == 0 || height == 0 || !well_formed(picture)) return out;
  // Down to half the size and beyond the filter's support widens; short of
  // that it spans two pixels a side, which pixman's bilinear scaling does
  // in a fraction of the resizer's time (a window scaled for the stage).
  if (2 * uint64_t{width} >= picture.width && 2 * uint64_t{height} >= picture.height &&
      scale_bilinear(picture, out)) {
    return out;
  }
  resize_into(rows_of(picture), width, height, out.pixels.data());
  return out;
}

Sample sample_of_pixels(const PixelRows& pixels) {
  Sample sample(SAMPLE_BYTES, 0);
  if (!pixels.data || pixels.width == 0 || pixels.height == 0) return sample;
  uint8_t reduced_sample[SAMPLE_WIDTH * SAMPLE_HEIGHT * 4];
  // The resizer's filter over a whole window costs tens of milliseconds; an
  // area average down to about twice the sample's size first leaves it a
  // few thousand pixels and keeps the sample an average of the whole picture.
  // Both work on each byte of a pixel alike, so the channels are picked out
  // of the sample only at the end, wherever the pixels keep them.
  const uint32_t fx = std::max(1u, pixels.width / (2 * SAMPLE_WIDTH));
  const uint32_t fy = std::max(1u, pixels.height / (2 * SAMPLE_HEIGHT));
  if (fx > 1 || fy > 1) {
    const uint32_t w = pixels.width / fx, h = pixels.height / fy;
    const std::vector<uint8_t> reduced = box_reduce(pixels, w, h);
    resize_into({reduced.data(), w, h, size_t{w} * 4}, SAMPLE_WIDTH, SAMPLE_HEIGHT, reduced_sample);
  } else {
    resize_into(pixels, SAMPLE_WIDTH, SAMPLE_HEIGHT, reduced_sample);
  }
  for (size_t i = 0, o = 0; o < SAMPLE_BYTES; i += 4, o += 3) {
    sample[o] = reduced_sample[i + pixels.red];
    sample[o + 1] = reduced_sample[i + pixels.green];
    sample[o + 2] = reduced_sample[i + pixels.blue];
  }
  return sample;
}

Sample to_rgb8_image(const RgbaImage& picture) {
  if (!well_formed(picture)) return Sample(SAMPLE_BYTES, 0);
  return sample_of_pixels(rows_of(picture));
}

Result<EncodedJpeg> encode_jpeg(const RgbaImage& picture) {
  if (picture.width == 0 || picture.height == 0 || picture.width > kJpegMaxSide ||
      picture.height > kJpegMaxSide) {
    return fail("cannot encode a picture of " + std::to_string(picture.width) + "x" +
                std::to_string(picture.height) + " pixels as JPEG");
  }
  if (picture.pixels.size() != size_t{picture.width} * picture.height * 4) {
    return fail("the picture holds " + std::to_string(picture.pixels.size()) +
                " bytes, not 4 a pixel");
  }
  const RgbaImage* source = &picture;
  RgbaImage scaled;
  if (picture.width > JPEG_MAX_WIDTH) {
    const double h = std::round(double(picture.height) * JPEG_MAX_WIDTH / picture.width);
    scaled = resize_rgba_image(picture, JPEG_MAX_WIDTH, std::max<uint32_t>(1, uint32_t(h)));
    source = &scaled;
  }
  TurboJpegCompressor compressor;
  if (!compressor.handle) return fail(std::string(tjGetErrorStr2(nullptr)));
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(compressor.handle, source->pixels.data(), static_cast<int>(source->width), 0,
                  static_cast<int>(source->height), TJPF_RGBA, &jpeg, &size, TJSAMP_420,
                  JPEG_QUALITY, 0) != 0) {
    std::string text = tjGetErrorStr2(compressor.handle);
    tjFree(jpeg);
    return fail(std::move(text));
  }
  EncodedJpeg out{std::vector<uint8_t>(jpeg, jpeg + size), source->width, source->height};
  tjFree(jpeg);
  return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  const size_t length = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(length, '\0');
  sodium_bin2base64(text.data(), length, bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(length - 1);  // the terminating NUL
  return text;
}

}  // namespace velmor::detect
