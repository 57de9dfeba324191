/*
 * Chooses an icon for a pop-up by walking fallback chains over the services of an IconShell, and
 * does the pixel work of building and combining icons with cairo. popup_icon is the entry for a
 * request: it picks a loader by kind and falls back to the program's own icon when that loader
 * finds nothing. Badged icons resolve their two sources separately and are then painted onto one
 * surface. An empty result means that this step found no icon, and the caller decides what comes
 * next.
 */
#include "icons.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "util/ascii.hpp"

namespace velmor::notification {

namespace {

// Windows hands out large icons at 32 pixels; a composed icon has that size.
constexpr int kIconSize = 32;
// Offset and size add up to the icon size, 15 + 17 = 32, so the badge ends exactly at the lower
// right corner. Change the three together.
constexpr int kBadgeOffset = 15;
constexpr int kBadgeSize = 17;

// The last dot-separated part of the file name, lower-cased; a trailing dot
// is ignored and a name without a dot counts as a whole.
std::string extension_of(const std::string& text) {
  const size_t slash = text.find_last_of("/\\");
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  while (!name.empty() && name.back() == '.') name.pop_back();
  // "Tool.EXE." gives "exe", "tool" gives "tool" and "..." gives an empty string. A bare "exe"
  // also gives "exe" and so counts as an icon file in load_app_icon.
  const size_t dot = name.rfind('.');
  return ascii_lower(dot == std::string::npos ? name : name.substr(dot + 1));
}

// A lone "~" or a "~name/" form does not qualify and is left as it stands.
bool starts_with_tilde_separator(const std::string& text) {
  return text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\');
}

}  // namespace

// Takes tightly packed rows of R, G, B, A bytes with straight alpha. A buffer that is too short
// leaves the remaining pixels transparent, and surplus bytes are ignored.
std::optional<PopupIcon> icon_from_rgba(int width, int height, std::string_view rgba) {
  if (width <= 0 || height <= 0) return std::nullopt;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    // Cairo reports failure through an error surface, never a null pointer, so it is still
    // destroyed here.
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards;
  // otherwise it may go on using stale contents.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  // Cairo chooses the row length in bytes, so rows are addressed by stride and not by width * 4.
  const int stride = cairo_image_surface_get_stride(surface);
  const size_t available = rgba.size() / 4;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      if (i >= available) {
        row[x] = 0;
        continue;
      }
      const auto* p = reinterpret_cast<const unsigned char*>(rgba.data()) + i * 4;
      const uint32_t a = p[3];
      // Cairo keeps premultiplied alpha.
      const uint32_t r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
      // ARGB32 is one native-endian 32-bit word with alpha on top. Red 255 at alpha 128 becomes
      // 255 * 128 / 255 = 128, stored as 0x80800000.
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return PopupIcon(surface);
}

void draw_icon_scaled(cairo_t* cr, const PopupIcon& icon, double x, double y, double width,
                      double height) {
  cairo_save(cr);
  // Translate comes before scale so that x and y stay in the caller's units. After both, one unit
  // is one icon pixel: a 64-pixel icon drawn 17 wide is scaled by 17 / 64, and the rectangle below
  // covers the whole icon.
  cairo_translate(cr, x, y);
  cairo_scale(cr, width / icon.width(), height / icon.height());
  cairo_set_source_surface(cr, icon.surface(), 0, 0);
  // Padding keeps a stretched icon's edges as opaque as the icon itself.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_rectangle(cr, 0, 0, icon.width(), icon.height());
  cairo_fill(cr);
  cairo_restore(cr);
}

// Both icons are stretched to their squares whatever their proportions. The base is painted first,
// so the badge covers it.
std::optional<PopupIcon> compose_badged_icon(const PopupIcon& base, const PopupIcon& badge) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  cairo_t* cr = cairo_create(surface);
  draw_icon_scaled(cr, base, 0, 0, kIconSize, kIconSize);
  draw_icon_scaled(cr, badge, kBadgeOffset, kBadgeOffset, kBadgeSize, kBadgeSize);
  // A cairo context keeps its first error, so one check after both drawings covers them.
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  if (!ok) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  return PopupIcon(surface);
}

std::optional<PopupIcon> IconLoader::load_own_icon() {
  if (auto own = shell_.own_icon()) return own;
  return shell_.stock_icon(StockIcon::Application);
}

std::optional<PopupIcon> IconLoader::load_app_icon(const std::string& text) {
  // A name without a separator still counts as a file if the shell finds it as a path, and that
  // test wins over an application id of the same name.
  if (text.find_first_of("/\\") != std::string::npos || shell_.path_exists(text)) {
    return load_file_icon(text);
  }
  static constexpr std::array<std::string_view, 4> kIconFiles = {"exe", "dll", "ico", "cpl"};
  const std::string ext = extension_of(text);
  if (std::find(kIconFiles.begin(), kIconFiles.end(), ext) != kIconFiles.end()) {
    return shell_.extract_icon_location(text, 0);
  }
  // Any other name is an application id: the desktop knows its icon.
  return shell_.application_icon(text);
}

std::optional<PopupIcon> IconLoader::association_or_information(const std::string& name) {
  if (auto icon = shell_.association_icon(name)) return icon;
  return shell_.stock_icon(StockIcon::Information);
}

std::optional<PopupIcon> IconLoader::load_symbol_icon(const std::string& name) {
  if (name == "phone" || name == "phone.fill") return association_or_information("tel");
  if (name == "video" || name == "video.fill") return shell_.stock_icon(StockIcon::VideoFiles);
  if (name == "calendar") return association_or_information(".ics");
  // Unknown names, the empty one included, get the information icon, so popup_icon's own-icon
  // fallback is reached only if the shell has no such stock icon.
  return shell_.stock_icon(StockIcon::Information);
}

std::optional<PopupIcon> IconLoader::load_file_icon(const std::string& text) {
  std::string path = text;
  if (starts_with_tilde_separator(text)) {
    auto home = shell_.env("HOME");
    if (!home) home = shell_.env("USERPROFILE");
    // With neither variable set the path keeps its tilde. With home "/home/u", "~/a.png" becomes
    // "/home/u/a.png"; a home already ending in a slash gets no second one.
    if (home) {
      std::string rest = text.substr(2);
      path = home->empty() || home->back() == '/' ? *home + rest : *home + "/" + rest;
    }
  }
  // From the most particular icon to the most general: one the file carries, then the file as a
  // picture, then the icon for its type. Asking for the type earlier would hide a picture's own
  // contents.
  if (auto icon = shell_.extract_icon_location(path, 0)) return icon;
  if (auto icon = shell_.decode_image_file(path)) return icon;
  return shell_.shell_file_icon(path);
}

std::optional<PopupIcon> IconLoader::resolve_notification_icon(const IconSource& source) {
  switch (source.kind) {
    case IconSource::Kind::Default:
      return load_own_icon();
    case IconSource::Kind::Calendar:
      return association_or_information(".ics");
    case IconSource::Kind::Symbol:
      return load_symbol_icon(source.text);
    case IconSource::Kind::App:
      return load_app_icon(source.text);
    case IconSource::Kind::File:
      return load_file_icon(source.text);
  }
  return std::nullopt;
}

std::optional<PopupIcon> IconLoader::popup_icon(const std::optional<NotificationIcon>& icon) {
  if (!icon) return load_own_icon();
  std::optional<PopupIcon> loaded;
  switch (icon->kind) {
    case NotificationIcon::Kind::Blank:
      // The only kind that returns without trying the program's own icon, because an empty result
      // is what was asked for.
      return std::nullopt;
    case NotificationIcon::Kind::App:
      loaded = load_app_icon(icon->text);
      break;
    case NotificationIcon::Kind::Symbol:
      loaded = load_symbol_icon(icon->text);
      break;
    case NotificationIcon::Kind::File:
      loaded = load_file_icon(icon->text);
      break;
    case NotificationIcon::Kind::Badged: {
      auto base = resolve_notification_icon(icon->base);
      // A missing base is replaced by the program's own icon, so the badge still has something to
      // sit on. A missing badge or a failed composition leaves the base alone.
      if (!base) base = load_own_icon();
      if (!base) return std::nullopt;
      auto badge = resolve_notification_icon(icon->badge);
      if (!badge) return base;
      if (auto composed = compose_badged_icon(*base, *badge)) return composed;
      return base;
    }
  }
  if (loaded) return loaded;
  return load_own_icon();
}

}  // namespace velmor::notification
