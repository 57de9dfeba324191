// The tray: one icon in the desktop's notification area, with a picture, a
// title beside it, a tooltip and a menu that opens on a left or right click.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "util/result.hpp"

namespace velmor::framework {

// One row of a tray menu.
struct TrayMenuItem {
  enum class Kind { Item, Separator } kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  // Shown beside the text ("Ctrl+Alt+N", "CmdOrCtrl+Q"); the keys themselves
  // are not bound by the menu.
  std::optional<std::string> accelerator;

  static TrayMenuItem separator() { return {Kind::Separator, {}, {}, true, std::nullopt}; }
  bool operator==(const TrayMenuItem&) const = default;
};
using TrayMenu = std::vector<TrayMenuItem>;

// A picture as pixels: rows top to bottom, 4 bytes (RGBA) a pixel.
struct TrayPicture {
  std::vector<uint8_t> rgba;
  unsigned width = 0;
  unsigned height = 0;
  bool operator==(const TrayPicture&) const = default;
};

// A chosen menu item's id; runs on the main thread.
using TrayMenuHandler = std::function<void(AppHandle app, const std::string& id)>;

struct TrayOptions {
  std::string id;
  std::string tooltip;
  TrayPicture picture;
  TrayMenu menu;
  TrayMenuHandler on_menu;
};

// One tray icon. Every operation may be called from any thread; the work is
// done on the main thread, and setting what is already shown does nothing.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_visible(bool visible) = 0;
  virtual void set_menu(TrayMenu menu) = 0;
  virtual void set_picture(TrayPicture picture) = 0;
  virtual void set_title(std::string title) = 0;
};

// The tray facility, registered as a plug-in.
class TrayPlugin : public Plugin {
 public:
  std::string name() const override { return "tray"; }
  // Creates an icon (main thread); fails when the id is taken or the
  // desktop's tray cannot be reached at all.
  virtual Result<std::shared_ptr<TrayIcon>> create(AppHandle app, TrayOptions options) = 0;
  // The icon of that id, or null.
  virtual std::shared_ptr<TrayIcon> tray_by_id(const std::string& id) const = 0;
};

// The StatusNotifier tray (Ayatana AppIndicator) with a GTK menu. The
// indicator shows picture files, so each picture is written once as a PNG
// file to `picture_folder` (created, private to the user). Without a
// StatusNotifier host the indicator falls back to the older tray protocol or
// stays hidden; that is logged once.
std::shared_ptr<TrayPlugin> make_appindicator_tray(std::filesystem::path picture_folder);

// The folder for files the program writes only for the running session:
// $XDG_RUNTIME_DIR/<identifier>, else the cache folder's "runtime".
std::filesystem::path runtime_folder(const std::string& identifier);

}  // namespace velmor::framework
