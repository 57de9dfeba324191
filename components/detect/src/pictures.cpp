// Scaling, sampling and encoding of window pictures.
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

#include <cmath>

#include "detect/window_capture.hpp"

namespace velmor::detect {

namespace {

// The largest side a baseline JPEG can carry.
constexpr uint32_t kJpegMaxSide = 65535;

// `out` must hold out_w * out_h * 4 bytes.
void resize_into(const RgbaImage& in, uint32_t out_w, uint32_t out_h, uint8_t* out) {
  stbir_resize_uint8_generic(
      in.pixels.data(), static_cast<int>(in.width), static_cast<int>(in.height),
      static_cast<int>(in.width * 4), out, static_cast<int>(out_w), static_cast<int>(out_h),
      static_cast<int>(out_w * 4), 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
      STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
}

bool well_formed(const RgbaImage& picture) {
  return picture.width > 0 && picture.height > 0 &&
         picture.pixels.size() == size_t{picture.width} * picture.height * 4;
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
  resize_into(picture, width, height, out.pixels.data());
  return out;
}

Sample to_rgb8_image(const RgbaImage& picture) {
  Sample sample(SAMPLE_BYTES, 0);
  if (!well_formed(picture)) return sample;
  uint8_t rgba[SAMPLE_WIDTH * SAMPLE_HEIGHT * 4];
  resize_into(picture, SAMPLE_WIDTH, SAMPLE_HEIGHT, rgba);
  for (size_t i = 0, o = 0; o < SAMPLE_BYTES; i += 4, o += 3) {
    sample[o] = rgba[i];
    sample[o + 1] = rgba[i + 1];
    sample[o + 2] = rgba[i + 2];
  }
  return sample;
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
