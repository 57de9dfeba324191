// The program's icon on Linux: the PNG files embedded in the executable,
// decoded and scaled with gdk-pixbuf, handed over in the shape of a Windows
// icon (a blue-green-red-alpha colour bitmap and a mask), so the conversion
// that follows is the same on every platform.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <memory>

#include "app/context/window_icon.hpp"
#include "context/embedded_data.hpp"

namespace velmor::app::context {

namespace {

// X11 has no system-wide large-icon metric; window managers draw window icons
// from 32 pixels upwards, the size Windows uses by default too.
constexpr int kLargeIconSize = 32;

struct PixbufDeleter {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

PixbufPtr decode_png(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  PixbufPtr pixbuf;
  if (GdkPixbuf* p = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    pixbuf.reset(static_cast<GdkPixbuf*>(g_object_ref(p)));
  }
  g_object_unref(loader);
  return pixbuf;
}

// The smallest embedded image at least as large as asked for, else the largest.
std::string_view best_png(int width, int height) {
  const std::array<std::pair<int, std::string_view>, 3> images = {
      {{32, embedded::icon_png_32()},
       {128, embedded::icon_png_128()},
       {256, embedded::icon_png_256()}}};
  for (const auto& [size, png] : images) {
    if (size >= width && size >= height) return png;
  }
  return images.back().second;
}

class EmbeddedIconSource final : public IconSource {
 public:
  int icon_width() override { return kLargeIconSize; }
  int icon_height() override { return kLargeIconSize; }

  std::optional<IconBitmaps> load(int width, int height) override {
    PixbufPtr image = decode_png(best_png(width, height));
    if (!image) return std::nullopt;
    if (gdk_pixbuf_get_width(image.get()) != width ||
        gdk_pixbuf_get_height(image.get()) != height) {
      image.reset(gdk_pixbuf_scale_simple(image.get(), width, height, GDK_INTERP_HYPER));
      if (!image) return std::nullopt;
    }
    if (gdk_pixbuf_get_colorspace(image.get()) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(image.get()) != 8)
      return std::nullopt;
    const int channels = gdk_pixbuf_get_n_channels(image.get());
    const bool has_alpha = gdk_pixbuf_get_has_alpha(image.get());
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(image.get());

    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<std::uint8_t> color(count * 4);
    std::vector<std::uint8_t> mask(count * 4, 0);
    for (int y = 0; y < height; ++y) {
      const guchar* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
      for (int x = 0; x < width; ++x) {
        const guchar* px = row + static_cast<size_t>(x) * static_cast<size_t>(channels);
        std::uint8_t* out = &color[(static_cast<size_t>(y) * width + x) * 4];
        out[0] = px[2];
        out[1] = px[1];
        out[2] = px[0];
        out[3] = has_alpha ? px[3] : 0;  // no alpha channel: transparency from the mask
        if (has_alpha && px[3] == 0) {
          std::fill_n(&mask[(static_cast<size_t>(y) * width + x) * 4], 3, 0xff);
        }
      }
    }
    return IconBitmaps{std::move(color), [mask = std::move(mask)] { return mask; }};
  }
};

}  // namespace

std::unique_ptr<IconSource> make_embedded_icon_source() {
  return std::make_unique<EmbeddedIconSource>();
}

}  // namespace velmor::app::context
