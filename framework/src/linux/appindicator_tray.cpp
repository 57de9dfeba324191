// The tray on a StatusNotifier host through Ayatana AppIndicator. The
// indicator takes picture files, so pictures are written as PNG files to a
// folder of the running session, one file per distinct picture.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "../core.hpp"
#include "../files.hpp"
#include "framework/log_targets.hpp"
#include "framework/plugins/tray.hpp"
#include "system/user_dirs.hpp"
#include "util/log.hpp"

namespace velmor::framework {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Shared by the icons of the process, so the warning about a missing host is logged once, however
// many icons watch for it.
std::atomic<bool> g_missing_host_logged{false};

// Hashes the pixels, then both dimensions, into the number that names the picture's file. The same
// pixels and size give the same name, so an unchanged picture maps to the same file.
uint64_t fnv1a(const std::vector<uint8_t>& bytes, unsigned width, unsigned height) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  for (uint8_t b : bytes) mix(b);
  // The size is mixed in byte by byte, lowest first, because pixels alone don't tell shapes apart:
  // 2 × 8 and 4 × 4 pictures both hold 64 bytes.
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(width >> (8 * i)));
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(height >> (8 * i)));
  return h;
}

Result<std::string> encode_png(const TrayPicture& picture) {
  // The product is computed in size_t, since width × height × 4 can exceed 32 bits. The check has
  // to come before the pixbuf is made, because GdkPixbuf reads rows by the given dimensions and
  // not by the vector's size.
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgba.size() != static_cast<size_t>(picture.width) * picture.height * 4) {
    return fail("a tray picture needs width × height × 4 bytes");
  }
  // The pixbuf borrows the pixels without copying them and has no destroy function, so the picture
  // must outlive it; it is released before this function returns.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(picture.width),
      static_cast<int>(picture.height), static_cast<int>(picture.width * 4), nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    std::string text = error ? error->message : "the picture could not be encoded";
    g_clear_error(&error);
    return fail(text);
  }
  // PNG data contains zero bytes, so the string is built from the explicit size. GLib allocated
  // the buffer, hence g_free.
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

// "Ctrl+Alt+N", "CmdOrCtrl+," → key and modifiers for the item's label.
bool parse_accelerator(const std::string& text, guint* key, GdkModifierType* mods) {
  *key = 0;
  *mods = static_cast<GdkModifierType>(0);
  size_t start = 0;
  while (start < text.size()) {
    // Each turn takes the text up to the next "+". For "Ctrl++" the first part is "Ctrl" and start
    // becomes 5; the "+" found there equals start, so the rest, "+", becomes the key.
    size_t plus = text.find('+', start);
    // A trailing "+" is the key itself ("Ctrl++").
    if (plus == start) plus = std::string::npos;
    const std::string part =
        text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    start = plus == std::string::npos ? text.size() : plus + 1;
    if (part == "Ctrl" || part == "Control" || part == "CmdOrCtrl" || part == "CommandOrControl") {
      *mods = static_cast<GdkModifierType>(*mods | GDK_CONTROL_MASK);
    } else if (part == "Alt") {
      *mods = static_cast<GdkModifierType>(*mods | GDK_MOD1_MASK);
    } else if (part == "Shift") {
      *mods = static_cast<GdkModifierType>(*mods | GDK_SHIFT_MASK);
    } else if (part.size() == 1) {
      *key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(part[0])));
    } else {
      // Longer key names such as "F1" or "Enter" end here, as does a non-ASCII character, which
      // takes more than one byte. The menu item is then built without a shortcut.
      return false;
    }
  }
  // Modifiers alone, as in "Ctrl+", leave the key at 0 and are refused.
  return *key != 0;
}

class IndicatorIcon;

// Handed to an item's activate signal and deleted with its closure. The icon is held weakly: it
// owns the indicator, which holds the menu, so a shared pointer here would close a ring and the
// icon would never be freed.
struct MenuItemData {
  std::weak_ptr<IndicatorIcon> icon;
  std::string id;
};

class IndicatorIcon final : public TrayIcon, public std::enable_shared_from_this<IndicatorIcon> {
 public:
  IndicatorIcon(std::weak_ptr<detail::AppCore> app, std::filesystem::path folder,
                TrayMenuHandler on_menu)
      : app_(std::move(app)), folder_(std::move(folder)), on_menu_(std::move(on_menu)) {}

  ~IndicatorIcon() override {
    if (watch_) g_bus_unwatch_name(watch_);
    if (indicator_) g_object_unref(indicator_);
  }

  // Main thread.
  void create(const std::string& id, const std::string& tooltip) {
    indicator_ = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator_, tooltip.c_str());
    // GLib also reports the name as vanished when it has no owner at the start, so a host that was
    // never there is noticed too. The callback gets no icon pointer and touches only the global
    // flag.
    watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                              nullptr, on_watcher_vanished, nullptr, nullptr);
  }

  void set_visible(bool visible) override {
    // The exchange stores the new value and yields the old one, so an unchanged value reports no
    // edit and queues nothing.
    change([&](Wanted& w) { return std::exchange(w.visible, visible) != visible; });
  }
  void set_menu(TrayMenu menu) override {
    change([&](Wanted& w) {
      if (w.menu == menu) return false;
      w.menu = std::move(menu);
      return true;
    });
  }
  void set_picture(TrayPicture picture) override {
    change([&](Wanted& w) {
      if (w.picture == picture) return false;
      w.picture = std::move(picture);
      return true;
    });
  }
  void set_title(std::string title) override {
    change([&](Wanted& w) {
      if (w.title == title) return false;
      w.title = std::move(title);
      return true;
    });
  }

  // Reached from the activate signal. A choice made after the application has closed or gone away
  // is dropped.
  void menu_chosen(const std::string& id) {
    auto core = app_.lock();
    if (core && !core->closed && on_menu_) on_menu_(AppHandle(core), id);
  }

  AppIndicator* indicator() const { return indicator_; }

 private:
  struct Wanted {
    bool visible = true;
    std::optional<TrayMenu> menu;
    std::optional<TrayPicture> picture;
    std::string title;
  };
  // What the indicator was last given. An empty optional means nothing yet, so the first apply
  // sends title and visibility even when they equal the defaults in Wanted.
  struct Shown {
    std::optional<bool> visible;
    std::optional<TrayMenu> menu;
    std::optional<TrayPicture> picture;
    std::optional<std::string> title;
  };

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) {
    if (!g_missing_host_logged.exchange(true)) {
      log::warn(kLogFramework,
                "no StatusNotifier host on the session bus; the tray icon falls back to the "
                "system tray or is not shown");
    }
  }

  // Records what the caller wants; the main thread applies the latest wish.
  template <class F>
  void change(F&& edit) {
    {
      std::lock_guard g(m_);
      // The edit runs before the flag is tested, so a wish is recorded even while an apply is
      // already queued; that apply will pick it up.
      if (!edit(wanted_) || flush_queued_) return;
      flush_queued_ = true;
    }
    // Needs the icon to be owned by a shared_ptr already, so the setters can't be used from the
    // constructor. An icon destroyed before its turn is skipped.
    std::weak_ptr<IndicatorIcon> weak = weak_from_this();
    post_to_main([weak] {
      if (auto self = weak.lock()) self->apply();
    });
  }

  void apply() {
    Wanted w;
    {
      std::lock_guard g(m_);
      // Copy and flag reset share one lock: a later edit finds the flag down and queues another
      // apply, so no wish is lost between the two. The GTK work below then runs without the mutex.
      w = wanted_;
      flush_queued_ = false;
    }
    if (!indicator_) return;
    if (w.picture && shown_.picture != w.picture) {
      // On failure the old picture stays and shown_ is not updated, so the next apply, whatever
      // change queued it, tries again.
      if (auto path = picture_file(*w.picture)) {
        app_indicator_set_icon_full(indicator_, path->c_str(), "");
        shown_.picture = w.picture;
      }
    }
    // A changed menu is rebuilt whole; items are not updated in place.
    if (w.menu && shown_.menu != w.menu) {
      app_indicator_set_menu(indicator_, build_menu(*w.menu));
      shown_.menu = w.menu;
    }
    if (shown_.title != w.title) {
      app_indicator_set_label(indicator_, w.title.c_str(), w.title.c_str());
      shown_.title = w.title;
    }
    // Done last, so that picture and menu are already set when the indicator first turns active.
    if (shown_.visible != w.visible) {
      app_indicator_set_status(
          indicator_, w.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
      shown_.visible = w.visible;
    }
  }

  // Returns the path of the picture's file, writing it on this icon's first use of the picture, or
  // nothing if encoding or writing fails.
  std::optional<std::string> picture_file(const TrayPicture& picture) {
    char name[40];
    std::snprintf(
        name, sizeof name, "tray-%016llx.png",
        static_cast<unsigned long long>(fnv1a(picture.rgba, picture.width, picture.height)));
    const auto path = folder_ / name;
    if (!written_.count(path.string())) {
      auto png = encode_png(picture);
      if (!png) return std::nullopt;
      std::error_code ec;
      // Errors of this call and of chmod are not examined; a folder that can't be used shows up as
      // a failed write below.
      std::filesystem::create_directories(folder_, ec);
      ::chmod(folder_.c_str(), 0700);
      if (!detail::write_file_in_one_step(path, *png, 0600)) return std::nullopt;
      // Noted only after a successful write, so a failed one is attempted again.
      written_.insert(path.string());
    }
    return path.string();
  }

  GtkMenu* build_menu(const TrayMenu& menu) {
    GtkWidget* gtk_menu = gtk_menu_new();
    // The StatusNotifier export (dbusmenu) takes an item's "shortcut" from
    // the accelerator the item carries in an accelerator group, not from the
    // text its label shows. The group is attached to no window, so the keys
    // themselves stay unbound.
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    // Hands the group's initial reference to the menu, which releases it when it is destroyed.
    g_object_set_data_full(G_OBJECT(gtk_menu), "velmor-accelerators", accelerators, g_object_unref);
    for (const auto& item : menu) {
      GtkWidget* widget = nullptr;
      if (item.kind == TrayMenuItem::Kind::Separator) {
        widget = gtk_separator_menu_item_new();
      } else {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        guint key = 0;
        GdkModifierType mods{};
        if (item.accelerator && parse_accelerator(*item.accelerator, &key, &mods)) {
          gtk_widget_add_accelerator(widget, "activate", accelerators, key, mods,
                                     GTK_ACCEL_VISIBLE);
        }
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
              auto* d = static_cast<MenuItemData*>(data);
              if (auto icon = d->icon.lock()) icon->menu_chosen(d->id);
            }),
            new MenuItemData{weak_from_this(), item.id},
            [](gpointer p, GClosure*) { delete static_cast<MenuItemData*>(p); }, GConnectFlags(0));
      }
      gtk_widget_show(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
    }
    return GTK_MENU(gtk_menu);
  }

  std::weak_ptr<detail::AppCore> app_;
  std::filesystem::path folder_;
  TrayMenuHandler on_menu_;

  std::mutex m_;
  Wanted wanted_;
  bool flush_queued_ = false;

  // Main thread only.
  AppIndicator* indicator_ = nullptr;
  guint watch_ = 0;
  Shown shown_;
  std::set<std::string> written_;
};

class AppIndicatorTray final : public TrayPlugin {
 public:
  explicit AppIndicatorTray(std::filesystem::path folder) : folder_(std::move(folder)) {}

  Result<std::shared_ptr<TrayIcon>> create(AppHandle app, TrayOptions options) override {
    return detail::run_on_main_sync([&]() -> Result<std::shared_ptr<TrayIcon>> {
      {
        std::lock_guard g(m_);
        // Refuses a duplicate id before an indicator is made. Check and insertion run within one
        // task on the main thread, so two creations can't interleave although the lock is dropped
        // between them.
        if (icons_.count(options.id)) {
          return fail("a tray icon with the id `" + options.id + "` already exists");
        }
      }
      auto icon = std::make_shared<IndicatorIcon>(app.core(), folder_, std::move(options.on_menu));
      icon->create(options.id, options.tooltip);
      // This first wish queues the apply and the menu joins it, so the indicator is filled on a
      // later turn of the loop, after create has returned.
      icon->set_picture(std::move(options.picture));
      icon->set_menu(std::move(options.menu));
      icon->set_visible(true);
      std::lock_guard g(m_);
      icons_[options.id] = icon;
      return std::shared_ptr<TrayIcon>(icon);
    });
  }

  std::shared_ptr<TrayIcon> tray_by_id(const std::string& id) const override {
    std::lock_guard g(m_);
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : it->second;
  }

  void on_exit(AppHandle&) override {
    std::lock_guard g(m_);
    // Drops the plugin's references; an icon the application still holds lives on until that
    // holder lets go.
    icons_.clear();
  }

 private:
  std::filesystem::path folder_;
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<IndicatorIcon>> icons_;
};

}  // namespace

std::shared_ptr<TrayPlugin> make_appindicator_tray(std::filesystem::path picture_folder) {
  return std::make_shared<AppIndicatorTray>(std::move(picture_folder));
}

std::filesystem::path runtime_folder(const std::string& identifier) {
  // A relative or empty XDG_RUNTIME_DIR is passed over. With "/run/user/1000" and identifier "app"
  // the result is "/run/user/1000/app".
  if (auto dir = system::process_env("XDG_RUNTIME_DIR");
      dir && !dir->empty() && std::filesystem::path(*dir).is_absolute()) {
    return std::filesystem::path(*dir) / identifier;
  }
  if (auto cache = system::resolve_user_dir(system::UserDir::Cache, identifier, system::process_env,
                                            system::account_home_dir())) {
    return *cache / "runtime";
  }
  // The temporary directory is shared between accounts, so the user id is added to keep their
  // folders apart: "app-1000" for user 1000.
  return std::filesystem::temp_directory_path() /
         (identifier + "-" + std::to_string(static_cast<unsigned>(::getuid())));
}

}  // namespace velmor::framework
