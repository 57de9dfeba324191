/*
 * Turns an icon source's bitmaps into the RGBA pixels of a window icon. load_default_window_icon
 * picks a size, loads the bitmaps, checks their length and hands the color bytes to
 * icon_bitmaps_to_rgba, which settles transparency and channel order. A failure in either stage
 * ends as no icon.
 */
#include "app/context/window_icon.hpp"

#include <algorithm>
#include <utility>

namespace velmor::app::context {

namespace {

constexpr int kFallbackIconSize = 32;

}  // namespace

Result<std::vector<std::uint8_t>> icon_bitmaps_to_rgba(std::vector<std::uint8_t> color,
                                                       const MaskReader& read_mask) {
  const size_t pixels = color.size() / 4;
  bool any_alpha = false;
  for (size_t i = 0; i < pixels && !any_alpha; ++i) any_alpha = color[i * 4 + 3] != 0;
  if (!any_alpha) {
    // With every alpha byte zero the image would be invisible, so alpha comes from the mask: 0
    // there gives 255 (opaque), another value gives 0.
    std::optional<std::vector<std::uint8_t>> mask = read_mask ? read_mask() : std::nullopt;
    if (!mask) return fail("the icon's mask cannot be read");
    const size_t both = std::min(pixels, mask->size() / 4);
    for (size_t i = 0; i < both; ++i) color[i * 4 + 3] = (*mask)[i * 4] == 0 ? 255 : 0;
  }
  for (size_t i = 0; i < pixels; ++i) std::swap(color[i * 4], color[i * 4 + 2]);
  return color;
}

std::optional<WindowIcon> load_default_window_icon(IconSource& source) {
  int width = source.icon_width();
  int height = source.icon_height();
  if (width < 1) width = kFallbackIconSize;
  if (height < 1) height = kFallbackIconSize;
  std::optional<IconBitmaps> bitmaps = source.load(width, height);
  // At the 32 by 32 fallback this is 4096 bytes; a buffer of another length would not match the
  // size reported with the icon.
  const size_t expected = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (!bitmaps || bitmaps->color.size() != expected) return std::nullopt;
  auto rgba = icon_bitmaps_to_rgba(std::move(bitmaps->color), bitmaps->read_mask);
  if (!rgba) return std::nullopt;
  return WindowIcon{std::move(*rgba), static_cast<std::uint32_t>(width),
                    static_cast<std::uint32_t>(height)};
}

}  // namespace velmor::app::context
