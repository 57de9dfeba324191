/*
 * Asks the session bus about tray items and reads the menu one of them exports. exported_tray_menu
 * takes the watcher's list, settles each entry to a bus name and object paths, matches the Id
 * property, then follows the Menu property to the layout. Those steps go through call(), which
 * turns one asynchronous D-Bus call into a blocking one by running the event loop until a reply or
 * the deadline. Every GVariant handed back by call() or property() belongs to the caller, who must
 * unref it; null stands for any failure.
 */
#include "tray_host.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "framework/event_loop.hpp"

namespace velmor::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// Shared between call() and its callback. A reply that arrives after call() has given up is still
// held here, and the destructor releases it.
struct Reply {
  bool done = false;
  GVariant* value = nullptr;
  ~Reply() {
    if (value) g_variant_unref(value);
  }
};

// One method call, answered while the event loop turns; the reply or
// nothing (an error, or no answer before the deadline).
GVariant* call(GDBusConnection* bus, const std::string& dest, const std::string& path,
               const char* interface, const char* method, GVariant* parameters,
               Clock::time_point deadline) {
  auto reply = std::make_shared<Reply>();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The cast cuts to whole milliseconds, so 0.9 ms left counts as expired. It also keeps a
  // negative number from GLib, where -1 means the default timeout.
  if (left.count() <= 0) {
    // GDBus would have taken over the floating parameters. Nothing is sent on this path, so they
    // are sunk and released here.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  g_dbus_connection_call(
      bus, dest.c_str(), path.c_str(), interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(left.count()), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the heap-allocated shared_ptr passed as user data, so this share of the Reply
        // ends with the callback, however late it runs.
        std::unique_ptr<std::shared_ptr<Reply>> owner(static_cast<std::shared_ptr<Reply>*>(data));
        (*owner)->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        (*owner)->done = true;
      },
      new std::shared_ptr<Reply>(reply));
  framework::run_until(
      [&] { return reply->done; },
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  if (!reply->done) return nullptr;
  // Ownership moves to the caller; the emptied field leaves the destructor nothing to release.
  return std::exchange(reply->value, nullptr);
}

// A property's value, unboxed.
GVariant* property(GDBusConnection* bus, const std::string& dest, const std::string& path,
                   const char* interface, const char* name, Clock::time_point deadline) {
  GVariant* reply =
      call(bus, dest, path, kProperties, "Get", g_variant_new("(ss)", interface, name), deadline);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // The reply is a tuple around a variant. "(v)" yields a new reference to the inner value, so it
  // outlives the reply released next.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// The object paths under `path` of `dest` that implement the item interface.
void find_items(GDBusConnection* bus, const std::string& dest, const std::string& path,
                Clock::time_point deadline, std::vector<std::string>& out) {
  // Walks the object tree depth first with one Introspect call per node, all against the same
  // deadline. A node that fails to answer adds nothing and its subtree is skipped.
  GVariant* reply =
      call(bus, dest, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, deadline);
  if (!reply) return;
  const gchar* xml = nullptr;
  // "&s" borrows the text from the reply, which must therefore live until the XML is parsed.
  g_variant_get(reply, "(&s)", &xml);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  g_variant_unref(reply);
  if (!node) return;
  if (g_dbus_node_info_lookup_interface(node, kItem)) out.push_back(path);
  for (GDBusNodeInfo** child = node->nodes; child && *child; ++child) {
    // Child names are relative to their parent. The root is special so that "/" and "a" give "/a",
    // not "//a"; below it, "/a" and "b" give "/a/b".
    find_items(bus, dest, (path == "/" ? "" : path) + "/" + (*child)->path, deadline, out);
  }
  g_dbus_node_info_unref(node);
}

// The looked-up pointer belongs to the dictionary; returning std::string copies it before the
// caller releases that. A key that is absent or not a string gives the fallback.
std::string string_property(GVariant* properties, const char* key, const char* fallback) {
  const gchar* value = nullptr;
  if (g_variant_lookup(properties, key, "&s", &value)) return value;
  return fallback;
}

// Children come boxed as variants, each holding (id, properties, children). Only the first two are
// read, so submenus are not reported.
ExportedMenuItem exported_item(GVariant* boxed) {
  GVariant* item = g_variant_get_variant(boxed);
  ExportedMenuItem out;
  gint32 id = 0;
  GVariant* properties = nullptr;
  g_variant_get_child(item, 0, "i", &id);
  properties = g_variant_get_child_value(item, 1);
  out.id = id;
  out.type = string_property(properties, "type", "standard");
  out.label = string_property(properties, "label", "");
  // GLib writes a gboolean, which is an int, so it can't be given the address of the bool field.
  // Without the property the item keeps its default, enabled.
  gboolean enabled = TRUE;
  if (g_variant_lookup(properties, "enabled", "b", &enabled)) out.enabled = enabled;
  if (GVariant* shortcut = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"))) {
    GVariantIter combos;
    g_variant_iter_init(&combos, shortcut);
    while (GVariant* combo = g_variant_iter_next_value(&combos)) {
      gsize n = 0;
      // Only the array is allocated here; the strings belong to combo. They are copied into the
      // result before both are released.
      const gchar** keys = g_variant_get_strv(combo, &n);
      out.shortcut.emplace_back(keys, keys + n);
      g_free(keys);
      g_variant_unref(combo);
    }
    g_variant_unref(shortcut);
  }
  g_variant_unref(properties);
  g_variant_unref(item);
  return out;
}

// Holds one reference to the session bus connection for a scope. The connection is null when there
// is no session bus, which each user checks first.
struct Bus {
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ~Bus() {
    if (connection) g_object_unref(connection);
  }
};

}  // namespace

bool status_notifier_watcher_on_bus() {
  Bus bus;
  if (!bus.connection) return false;
  // A synchronous call will do here, since the bus daemon answers it and not this process.
  GVariant* owner = g_dbus_connection_call_sync(
      bus.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcher), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  gboolean has = FALSE;
  if (owner) {
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
  }
  return has;
}

std::vector<std::string> registered_status_notifier_items() {
  std::vector<std::string> out;
  Bus bus;
  if (!bus.connection) return out;
  GVariant* items =
      property(bus.connection, kWatcher, "/StatusNotifierWatcher", kWatcher,
               "RegisteredStatusNotifierItems", Clock::now() + std::chrono::seconds(2));
  if (!items) return out;
  gsize n = 0;
  const gchar** names = g_variant_get_strv(items, &n);
  for (gsize i = 0; i < n; ++i) out.emplace_back(names[i]);
  g_free(names);
  g_variant_unref(items);
  return out;
}

std::optional<std::vector<ExportedMenuItem>> exported_tray_menu(const std::string& item_id,
                                                                std::chrono::milliseconds timeout) {
  // Fixed once for the lookups below, so time spent on one item is taken from what is left for the
  // next.
  const auto deadline = Clock::now() + timeout;
  Bus bus;
  if (!bus.connection) return std::nullopt;
  for (const auto& registered : registered_status_notifier_items()) {
    // A watcher lists an item as its bus name, or as the name and the path.
    const auto slash = registered.find('/');
    // Without a slash, substr(0, npos) is the whole entry. With one, ":1.7/a/b" splits into ":1.7"
    // and "/a/b".
    const std::string dest = registered.substr(0, slash);
    std::vector<std::string> paths;
    if (slash != std::string::npos) {
      paths.push_back(registered.substr(slash));
    } else {
      find_items(bus.connection, dest, "/", deadline, paths);
    }
    for (const auto& path : paths) {
      GVariant* id = property(bus.connection, dest, path, kItem, "Id", deadline);
      // An item that does not answer is passed over, as a later one may still match. Once the Id
      // has matched, a failure ends the search instead.
      if (!id) continue;
      const bool wanted = item_id == g_variant_get_string(id, nullptr);
      g_variant_unref(id);
      if (!wanted) continue;
      GVariant* menu = property(bus.connection, dest, path, kItem, "Menu", deadline);
      if (!menu) return std::nullopt;
      const std::string menu_path = g_variant_get_string(menu, nullptr);
      g_variant_unref(menu);
      // Parent 0 is the menu's root, depth -1 asks for all levels, and an empty name list asks for
      // all properties.
      GVariant* layout =
          call(bus.connection, dest, menu_path, "com.canonical.dbusmenu", "GetLayout",
               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), deadline);
      if (!layout) return std::nullopt;
      // (revision, (root id, root properties, children))
      GVariant* root = g_variant_get_child_value(layout, 1);
      GVariant* children = g_variant_get_child_value(root, 2);
      std::vector<ExportedMenuItem> items;
      GVariantIter iter;
      g_variant_iter_init(&iter, children);
      while (GVariant* child = g_variant_iter_next_value(&iter)) {
        items.push_back(exported_item(child));
        g_variant_unref(child);
      }
      g_variant_unref(children);
      g_variant_unref(root);
      g_variant_unref(layout);
      return items;
    }
  }
  return std::nullopt;
}

}  // namespace velmor::testing
