// Turning a request's icon description into the icon a pop-up shows. The
// decisions (which loader, which fallback) are here; what the desktop knows
// about applications, files and icon themes comes from an IconShell.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "notification-windows/records.hpp"
#include "popup_icon.hpp"

namespace velmor::notification {

enum class StockIcon { Application, Information, VideoFiles };

// The desktop's icon services, as the loaders need them.
class IconShell {
 public:
  virtual ~IconShell() = default;
  // The program's own icon.
  virtual std::optional<PopupIcon> own_icon() = 0;
  virtual std::optional<PopupIcon> stock_icon(StockIcon which) = 0;
  // The icon a file carries itself (a desktop entry's icon, an icon file).
  virtual std::optional<PopupIcon> extract_icon_location(const std::string& path,
                                                         int32_t index) = 0;
  // The file decoded as a picture.
  virtual std::optional<PopupIcon> decode_image_file(const std::string& path) = 0;
  // The icon the desktop shows for the file (by its type).
  virtual std::optional<PopupIcon> shell_file_icon(const std::string& path) = 0;
  // The icon of the default handler of a file extension (".ics") or a URL
  // scheme ("tel").
  virtual std::optional<PopupIcon> association_icon(const std::string& name) = 0;
  // The icon of an installed application named by its id.
  virtual std::optional<PopupIcon> application_icon(const std::string& app_id) = 0;
  // Whether file-system information can be read for the text as a path.
  virtual bool path_exists(const std::string& path) = 0;
  // An environment variable (HOME, USERPROFILE).
  virtual std::optional<std::string> env(const std::string& name) = 0;
};

// The desktop's real services (icon themes, desktop entries, gdk-pixbuf).
std::unique_ptr<IconShell> desktop_icon_shell();

// The PNG of the program's own icon handed in at start-up (empty: none).
std::string own_notification_icon_png();

class IconLoader {
 public:
  explicit IconLoader(IconShell& shell) : shell_(shell) {}

  // The program's own icon, else the stock application icon.
  std::optional<PopupIcon> load_own_icon();
  std::optional<PopupIcon> load_app_icon(const std::string& text);
  std::optional<PopupIcon> load_symbol_icon(const std::string& name);
  std::optional<PopupIcon> load_file_icon(const std::string& text);
  std::optional<PopupIcon> resolve_notification_icon(const IconSource& source);

  // The icon a new pop-up shows for its request's `icon` (absent: the
  // program's own; Blank: none), with every fallback applied.
  std::optional<PopupIcon> popup_icon(const std::optional<NotificationIcon>& icon);

 private:
  std::optional<PopupIcon> association_or_information(const std::string& name);

  IconShell& shell_;
};

}  // namespace velmor::notification
