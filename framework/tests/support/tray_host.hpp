// The tray as a StatusNotifier host sees it over the session bus: the items
// the watcher knows, an item's menu object, and that menu's layout as
// com.canonical.dbusmenu's GetLayout exports it. Calls to the test's own
// process are made asynchronously while the event loop turns, so the
// program's exporter can answer them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmor::testing {

// Whether a StatusNotifier watcher owns its name on the session bus.
bool status_notifier_watcher_on_bus();

// The items registered with the watcher, as it lists them.
std::vector<std::string> registered_status_notifier_items();

// One menu item of an exported layout.
struct ExportedMenuItem {
  int id = 0;
  std::string type;   // "standard" when the property is absent
  std::string label;  // with GTK's mnemonic underscores, as exported
  bool enabled = true;
  // The dbusmenu "shortcut" property: each key combination as its modifier
  // names followed by the key name ({{"Control", "Alt", "n"}}).
  std::vector<std::vector<std::string>> shortcut;
};

// The top-level items of the menu of the registered item whose Id is
// `item_id`, read with GetLayout; nothing when no such item or menu answers
// within `timeout`.
std::optional<std::vector<ExportedMenuItem>> exported_tray_menu(
    const std::string& item_id, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace velmor::testing
