// The desktop's icons on Linux: applications through their desktop entries,
// file types and default handlers through GIO, named icons through the icon
// themes, pictures through gdk-pixbuf. Everything here is safe to use off the
// main thread.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "icons.hpp"
#include "linux/icon_theme.hpp"
#include "system/environment.hpp"
#include "util/ascii.hpp"
#include "util/regular_file.hpp"

namespace velmor::notification {

namespace {

// The size looked up in themes and the box pictures are scaled to when decoded.
constexpr int kIconSize = 32;
// A file over its limit counts as unreadable and simply yields no icon.
constexpr size_t kMaxIconFileBytes = 16 * 1024 * 1024;
constexpr size_t kMaxDesktopEntryBytes = 1024 * 1024;

// Owns exactly one GObject reference, or null, and drops it at the end of the scope. Wrap only
// pointers the caller must release; a borrowed one, such as the icon of a GAppInfo, would be
// released twice. GKeyFile is not a GObject and has its own unref call.
template <class T>
struct GObjectRef {
  T* p = nullptr;
  explicit GObjectRef(T* ptr) : p(ptr) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Only reads the pixbuf; the caller keeps its reference. The pixels are repacked into the tight
// four-byte rows that icon_from_rgba expects, which also does the alpha premultiplication.
std::optional<PopupIcon> icon_from_pixbuf(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  // The loop below reads three one-byte samples for each pixel, so other layouts are turned away.
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) return std::nullopt;
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::string rgba(static_cast<size_t>(width) * height * 4, '\0');
  for (int y = 0; y < height; ++y) {
    // Rows may be padded at the end, so each start comes from the stride. An opaque picture has
    // three channels and gets alpha 255.
    const guchar* row = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* p = row + static_cast<size_t>(x) * channels;
      char* out = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      out[0] = static_cast<char>(p[0]);
      out[1] = static_cast<char>(p[1]);
      out[2] = static_cast<char>(p[2]);
      out[3] = static_cast<char>(alpha ? p[3] : 255);
    }
  }
  return icon_from_rgba(width, height, rgba);
}

// Only a regular file within the limit is read: a pipe or a device named as
// an icon must not hold the pop-up thread, nor a huge file fill the memory.
std::optional<std::string> read_bounded(const std::string& path, size_t max_bytes) {
  auto bytes = read_regular_file_bytes(path, max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<PopupIcon> decode_file(const std::string& path) {
  const auto bytes = read_bounded(path, kMaxIconFileBytes);
  if (!bytes) return std::nullopt;
  // The stream does not copy the bytes and, with no destroy function, does not free them. They
  // must outlive it, which the order of declaration ensures.
  GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), nullptr));
  // TRUE keeps the proportions inside the 32 by 32 box: a 64 by 32 picture comes out as 32 by 16.
  // The result can therefore be smaller than the box on one side.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream_at_scale(stream.get(), kIconSize, kIconSize, TRUE,
                                                          nullptr, nullptr);
  if (!pixbuf) return std::nullopt;
  GObjectRef<GdkPixbuf> owned(pixbuf);
  return icon_from_pixbuf(pixbuf);
}

std::optional<PopupIcon> decode_png_bytes(const std::string& png) {
  if (png.empty()) return std::nullopt;
  GObjectRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  // Must be set before the first write, because the size is applied while the picture loads.
  // Unlike decode_file this forces 32 by 32 without keeping proportions.
  gdk_pixbuf_loader_set_size(loader.get(), kIconSize, kIconSize);
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // Closed even after a failed write, since a loader has to be closed before its last reference
  // goes. Closing also reports a truncated picture.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  // The pixbuf belongs to the loader, so it is not wrapped and has to be converted before the
  // loader goes out of scope.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf) return std::nullopt;
  return icon_from_pixbuf(pixbuf);
}

std::optional<PopupIcon> themed(const std::string& name) {
  // The search path is built afresh on each call. Only the first file found is tried; if it does
  // not decode, the result is empty.
  auto file = find_theme_icon(name, kIconSize, icon_search_path());
  if (!file) return std::nullopt;
  return decode_file(file->string());
}

// A GIO icon: a themed icon's names in order, or a file.
std::optional<PopupIcon> resolve_gicon(GIcon* icon) {
  if (!icon) return std::nullopt;
  if (G_IS_THEMED_ICON(icon)) {
    const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
    // GIO lists the more specific names first. A name whose file is missing or cannot be decoded
    // passes the turn to the next one.
    for (; names && *names; ++names) {
      if (auto found = themed(*names)) return found;
    }
    return std::nullopt;
  }
  if (G_IS_FILE_ICON(icon)) {
    gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
    // A file without a local path, such as one on a remote location, yields no icon.
    if (!path) return std::nullopt;
    std::string p = path;
    g_free(path);
    return decode_file(p);
  }
  return std::nullopt;
}

// The icon is borrowed from the info, so the caller must keep the info alive until this returns.
std::optional<PopupIcon> app_info_icon(GAppInfo* info) {
  if (!info) return std::nullopt;
  return resolve_gicon(g_app_info_get_icon(info));
}

std::string basename_of(const char* path) {
  // GIO may know no program for an application. The empty name then matches nothing, because
  // application_icon has already refused an empty id.
  if (!path) return {};
  return std::filesystem::path(path).filename().string();
}

bool ends_with(const std::string& s, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a shorter string.
  // The comparison is case-sensitive.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Has no fields: each answer is worked out anew from the desktop's current state, so there is no
// cache to refresh.
class DesktopIconShell final : public IconShell {
 public:
  std::optional<PopupIcon> own_icon() override {
    return decode_png_bytes(own_notification_icon_png());
  }

  std::optional<PopupIcon> stock_icon(StockIcon which) override {
    switch (which) {
      case StockIcon::Application:
        return themed("application-x-executable");
      case StockIcon::Information:
        return themed("dialog-information");
      case StockIcon::VideoFiles:
        return themed("video-x-generic");
    }
    return std::nullopt;
  }

  // The icons a file holds itself: a desktop entry's, or an icon file's.
  std::optional<PopupIcon> extract_icon_location(const std::string& path, int32_t) override {
    // Lower-cased only to test the ending; the file is opened under its original spelling, as
    // Linux file names distinguish case.
    const std::string lower = ascii_lower(path);
    if (ends_with(lower, ".desktop")) {
      const auto text = read_bounded(path, kMaxDesktopEntryBytes);
      if (!text) return std::nullopt;
      GKeyFile* entry = g_key_file_new();
      std::optional<PopupIcon> icon;
      if (g_key_file_load_from_data(entry, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
        // GIO can refuse an entry that parses, for instance one that describes no application, so
        // the info may be null. The key file is released on each path after parsing.
        GObjectRef<GDesktopAppInfo> info(g_desktop_app_info_new_from_keyfile(entry));
        icon = app_info_icon(info ? G_APP_INFO(info.get()) : nullptr);
      }
      g_key_file_unref(entry);
      return icon;
    }
    if (ends_with(lower, ".ico")) return decode_file(path);
    // Names ending in .exe or .dll end up here, so on this desktop load_app_icon finds nothing for
    // a plain "tool.exe" and popup_icon falls back to the program's own icon.
    return std::nullopt;
  }

  std::optional<PopupIcon> decode_image_file(const std::string& path) override {
    return decode_file(path);
  }

  std::optional<PopupIcon> shell_file_icon(const std::string& path) override {
    GObjectRef<GFile> file(g_file_new_for_path(path.c_str()));
    GObjectRef<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    // The query fails for a file that does not exist, so a mistyped path gets no type icon.
    if (!info) return std::nullopt;
    return resolve_gicon(g_file_info_get_icon(info.get()));
  }

  std::optional<PopupIcon> association_icon(const std::string& name) override {
    GAppInfo* handler = nullptr;
    if (!name.empty() && name[0] == '.') {
      // Guessed from the name alone, as no data is passed: ".ics" is asked about as "file.ics".
      // The type's default application then supplies the icon.
      gchar* type = g_content_type_guess(("file" + name).c_str(), nullptr, 0, nullptr);
      if (type) {
        handler = g_app_info_get_default_for_type(type, FALSE);
        g_free(type);
      }
    } else {
      handler = g_app_info_get_default_for_uri_scheme(name.c_str());
    }
    GObjectRef<GAppInfo> owned(handler);
    return app_info_icon(handler);
  }

  // The desktop entry named after the id, else one whose id, window class or
  // program has the id's name (in any letter case).
  std::optional<PopupIcon> application_icon(const std::string& app_id) override {
    if (app_id.empty()) return std::nullopt;
    {
      // An exact id settles the matter: if this entry exists but its icon cannot be loaded, the
      // result is empty and the scan below is not tried.
      GObjectRef<GDesktopAppInfo> info(g_desktop_app_info_new((app_id + ".desktop").c_str()));
      if (info) return app_info_icon(G_APP_INFO(info.get()));
    }
    GList* all = g_app_info_get_all();
    std::optional<PopupIcon> found;
    // Stops at the first match that yields an icon; a matching entry without a usable one does not
    // end the scan.
    for (GList* l = all; l && !found; l = l->next) {
      GAppInfo* info = G_APP_INFO(l->data);
      std::string id = g_app_info_get_id(info) ? g_app_info_get_id(info) : "";
      // Eight is the length of ".desktop", so "viewer.desktop" is compared as "viewer".
      if (ends_with(id, ".desktop")) id.resize(id.size() - 8);
      const char* wm_class = G_IS_DESKTOP_APP_INFO(info)
                                 ? g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info))
                                 : nullptr;
      if (equals_ignoring_ascii_case(id, app_id) ||
          (wm_class && equals_ignoring_ascii_case(wm_class, app_id)) ||
          equals_ignoring_ascii_case(basename_of(g_app_info_get_executable(info)), app_id)) {
        found = app_info_icon(info);
      }
    }
    // The list owns a reference to each entry, so both are freed, including when the scan stopped
    // early.
    g_list_free_full(all, g_object_unref);
    return found;
  }

  bool path_exists(const std::string& path) override {
    struct stat st;
    // Any kind of entry counts, folders too. Links are followed, so a dangling one counts as
    // missing.
    return ::stat(path.c_str(), &st) == 0;
  }

  std::optional<std::string> env(const std::string& name) override {
    return system::process_env(name);
  }
};

}  // namespace

std::unique_ptr<IconShell> desktop_icon_shell() {
  return std::make_unique<DesktopIconShell>();
}

}  // namespace velmor::notification
