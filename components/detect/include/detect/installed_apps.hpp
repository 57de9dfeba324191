// The applications installed for this user and for the machine: one entry per
// distinct display name, sorted by name. On this platform they come from the
// XDG desktop entries: the user's folder first, then the machine's folders.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/installed_app.hpp"
#include "system/user_dirs.hpp"

namespace velmor::detect {

// One application as a place of installed applications describes it.
struct InstalledAppEntry {
  std::string id;                   // the application id of the program it starts
  std::optional<std::string> name;  // its display name as written, if it has one
  bool system_component = false;    // hidden from the user's application lists
};

// Where installed applications are described.
class InstalledAppSource {
 public:
  virtual ~InstalledAppSource() = default;
  // Every entry, the user's places before the machine's.
  virtual std::vector<InstalledAppEntry> entries() = 0;
};

// The desktop entries under $XDG_DATA_HOME/applications (default
// ~/.local/share), then under each folder of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share) + /applications. An entry of an earlier folder
// hides the entry of the same desktop-file id in a later one.
std::unique_ptr<InstalledAppSource> desktop_entry_source(
    system::EnvLookup env, std::optional<std::string> account_home = {});

// Entries without a display name (after trimming white space), without an id
// or marked as system components are left out; of the entries whose names
// are equal after full lower-casing the first wins. Sorted by name, byte by
// byte.
std::vector<InstalledApp> list_installed_apps(InstalledAppSource& source);
// The applications installed on this machine now, from the process's
// environment. Reads files: call it off the event loop.
std::vector<InstalledApp> list_installed_apps();

}  // namespace velmor::detect
