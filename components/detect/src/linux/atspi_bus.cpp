// The AT-SPI 2 accessibility bus, spoken to over D-Bus on a connection of
// the scan's own.
//
// Every property read is a round trip to another program, so a window's tree
// comes in one request: the application's cache (org.a11y.atspi.Cache
// GetItems) holds every element with its role, name, description, states and
// place among its siblings. The only other reads are the extents of buttons
// and menu items, sent all at once and awaited together. A connection of our
// own keeps the scan off the program's own accessibility connection, which
// its main loop serves.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "detect/meeting_windows.hpp"

namespace velmor::detect {

namespace {

constexpr std::string_view kRootPath = "/org/a11y/atspi/accessible/root";
constexpr int kCallTimeoutMs = 2000;

struct VariantDeleter {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

struct Call {
  std::string destination;
  std::string path;
  const char* interface;
  const char* method;
  GVariant* parameters = nullptr;  // floating; consumed by the call
};

// Sends every call at once and waits for all answers (nothing where a call
// failed), in the order of the calls.
std::vector<Variant> call_all(GDBusConnection* connection, std::vector<Call> calls) {
  struct Pending {
    std::vector<Variant>* replies;
    size_t index;
    size_t* left;
  };
  std::vector<Variant> replies(calls.size());
  size_t left = calls.size();
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::vector<Pending> pending(calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    pending[i] = {&replies, i, &left};
    g_dbus_connection_call(
        connection, calls[i].destination.c_str(), calls[i].path.c_str(), calls[i].interface,
        calls[i].method, calls[i].parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          (*p->replies)[p->index].reset(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          --*p->left;
        },
        &pending[i]);
  }
  while (left > 0) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return replies;
}

Variant call_one(GDBusConnection* connection, Call call) {
  std::vector<Call> calls;
  calls.push_back(std::move(call));
  return std::move(call_all(connection, std::move(calls)).front());
}

std::optional<std::string> bus_address() {
  if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) return std::string(env);
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return std::nullopt;
  Variant reply(g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
  g_object_unref(session);
  if (!reply) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return std::string(address);
}

struct Item {
  std::string path;
  std::string parent_path;
  int32_t index_in_parent = -1;
  int32_t child_count = 0;
  std::optional<std::vector<std::string>> child_paths;  // the older cache form lists them
  AccessibleNode node;
};

// The state set: bit n of word n / 32.
bool has_state(const std::vector<uint32_t>& words, AtspiStateType state) {
  const uint32_t n = uint32_t(state);
  return n / 32 < words.size() && ((words[n / 32] >> (n % 32)) & 1);
}

std::vector<uint32_t> state_words(GVariantIter* states) {
  std::vector<uint32_t> words;
  uint32_t word = 0;
  while (g_variant_iter_next(states, "u", &word)) words.push_back(word);
  return words;
}

// The items of GetItems, in either of the two forms the cache answers in.
std::vector<Item> read_items(GVariant* reply) {
  std::vector<Item> items;
  const char* type = g_variant_get_type_string(reply);
  const bool indexed = std::string_view(type) == "(a((so)(so)(so)iiassusau))";
  const bool listed = std::string_view(type) == "(a((so)(so)(so)a(so)assusau))";
  if (!indexed && !listed) return items;
  GVariant* array = g_variant_get_child_value(reply, 0);
  const size_t n = g_variant_n_children(array);
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    GVariant* entry = g_variant_get_child_value(array, i);
    Item item;
    const gchar *path = nullptr, *parent_path = nullptr, *name = nullptr, *description = nullptr;
    uint32_t role = 0;
    GVariantIter* states = nullptr;
    if (indexed) {
      g_variant_get(entry, "((s&o)(s&o)(s&o)iias&su&sau)", nullptr, &path, nullptr, nullptr,
                    nullptr, &parent_path, &item.index_in_parent, &item.child_count, nullptr, &name,
                    &role, &description, &states);
    } else {
      GVariantIter* children = nullptr;
      g_variant_get(entry, "((s&o)(s&o)(s&o)a(so)as&su&sau)", nullptr, &path, nullptr, nullptr,
                    nullptr, &parent_path, &children, nullptr, &name, &role, &description, &states);
      item.child_paths.emplace();
      const gchar* child = nullptr;
      while (g_variant_iter_next(children, "(&s&o)", nullptr, &child)) {
        item.child_paths->emplace_back(child);
      }
      g_variant_iter_free(children);
    }
    item.path = path;
    item.parent_path = parent_path;
    item.node.atspi_role = role;
    item.node.name = std::string(name);
    item.node.description = std::string(description);
    const auto words = state_words(states);
    item.node.enabled = has_state(words, ATSPI_STATE_ENABLED);
    item.node.showing = has_state(words, ATSPI_STATE_SHOWING);
    g_variant_iter_free(states);
    g_variant_unref(entry);
    items.push_back(std::move(item));
  }
  g_variant_unref(array);
  return items;
}

class CachedTree final : public AccessibleTree {
 public:
  CachedTree(GDBusConnection* connection, std::string bus_name,
             std::shared_ptr<const std::vector<Item>> items, AccessibleId root)
      : connection_(connection),
        bus_name_(std::move(bus_name)),
        items_(std::move(items)),
        root_(root) {
    for (AccessibleId i = 0; i < items_->size(); ++i) by_path_[(*items_)[i].path] = i;
  }

  AccessibleId root() const override { return root_; }
  AccessibleNode node(AccessibleId id) override { return (*items_)[id].node; }

  std::optional<std::vector<std::optional<AccessibleId>>> children(AccessibleId id) override {
    const Item& item = (*items_)[id];
    std::vector<std::optional<AccessibleId>> out;
    if (item.child_paths) {
      for (const auto& path : *item.child_paths) out.push_back(find(path));
      return out;
    }
    out.resize(size_t(std::max(0, item.child_count)));
    if (out.empty()) return out;
    if (children_.empty()) index_children();
    for (AccessibleId child : children_[item.path]) {
      const int32_t at = (*items_)[child].index_in_parent;
      if (at >= 0 && size_t(at) < out.size()) out[size_t(at)] = child;
    }
    return out;
  }

  std::vector<std::optional<Extents>> extents(std::span<const AccessibleId> ids) override {
    std::vector<Call> calls;
    calls.reserve(ids.size());
    for (AccessibleId id : ids) {
      calls.push_back({bus_name_, (*items_)[id].path, "org.a11y.atspi.Component", "GetExtents",
                       g_variant_new("(u)", uint32_t(ATSPI_COORD_TYPE_SCREEN))});
    }
    std::vector<std::optional<Extents>> out;
    for (auto& reply : call_all(connection_, std::move(calls))) {
      if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("((iiii))"))) {
        out.emplace_back();
        continue;
      }
      Extents e;
      g_variant_get(reply.get(), "((iiii))", &e.x, &e.y, &e.width, &e.height);
      out.push_back(e);
    }
    return out;
  }

 private:
  std::optional<AccessibleId> find(const std::string& path) const {
    auto it = by_path_.find(path);
    if (it == by_path_.end()) return std::nullopt;
    return it->second;
  }
  void index_children() {
    for (AccessibleId i = 0; i < items_->size(); ++i) {
      children_[(*items_)[i].parent_path].push_back(i);
    }
  }

  GDBusConnection* connection_;
  std::string bus_name_;
  std::shared_ptr<const std::vector<Item>> items_;
  AccessibleId root_;
  std::map<std::string, AccessibleId> by_path_;
  std::map<std::string, std::vector<AccessibleId>> children_;
};

bool is_top_level_role(const std::optional<uint32_t>& role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

// One connection to the accessibility bus, shared by the scans of one
// opener, with its event registration.
class AtspiConnection {
 public:
  // Nothing when there is no accessibility bus.
  static std::shared_ptr<AtspiConnection> connect() {
    auto address = bus_address();
    if (!address) return nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection) return nullptr;
    auto out = std::make_shared<AtspiConnection>(connection);
    out->listen_for_changes();
    return out;
  }
  explicit AtspiConnection(GDBusConnection* connection) : connection_(connection) {}
  ~AtspiConnection() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  AtspiConnection(const AtspiConnection&) = delete;
  AtspiConnection& operator=(const AtspiConnection&) = delete;

  GDBusConnection* get() const { return connection_; }
  bool closed() const { return g_dbus_connection_is_closed(connection_); }

 private:
  void listen_for_changes() {
    constexpr const char* kEvent = "object:children-changed";
    Variant reply = call_one(
        connection_,
        {"org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
         "RegisterEvent", g_variant_new("(s@ass)", kEvent, g_variant_new_strv(nullptr, 0), "")});
    if (!reply) {
      // Registries before 2.46 take the event name alone.
      call_one(connection_,
               {"org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                "RegisterEvent", g_variant_new("(s)", kEvent)});
    }
  }

  GDBusConnection* connection_;
};

// What one scan learns of the bus: the applications and their trees.
class AtspiBus final : public AccessibilityBus {
 public:
  explicit AtspiBus(std::shared_ptr<AtspiConnection> connection)
      : owner_(std::move(connection)), connection_(owner_->get()) {
    list_apps();
  }

  std::unique_ptr<AccessibleTree> window_tree(uint32_t pid, WindowHandle,
                                              const std::optional<std::string>& title) override {
    auto range = apps_.equal_range(pid);
    for (auto it = range.first; it != range.second; ++it) {
      const auto& items = items_of(it->second);
      // The program's top-level elements: the window titled like the X
      // window, else its only one.
      std::vector<AccessibleId> frames;
      for (AccessibleId i = 0; i < items->size(); ++i) {
        const Item& item = (*items)[i];
        if (item.parent_path == kRootPath && is_top_level_role(item.node.atspi_role)) {
          if (title && item.node.name == *title) {
            return std::make_unique<CachedTree>(connection_, it->second, items, i);
          }
          frames.push_back(i);
        }
      }
      if (frames.size() == 1) {
        return std::make_unique<CachedTree>(connection_, it->second, items, frames.front());
      }
    }
    return nullptr;
  }

 private:
  // The applications on the bus and the process behind each.
  void list_apps() {
    Variant reply = call_one(connection_, {"org.a11y.atspi.Registry", std::string(kRootPath),
                                           "org.a11y.atspi.Accessible", "GetChildren", nullptr});
    if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(a(so))"))) return;
    std::vector<std::string> names;
    GVariantIter* children = nullptr;
    g_variant_get(reply.get(), "(a(so))", &children);
    const gchar *name = nullptr, *path = nullptr;
    while (g_variant_iter_next(children, "(&s&o)", &name, &path)) names.emplace_back(name);
    g_variant_iter_free(children);
    std::vector<Call> calls;
    for (const auto& n : names) {
      calls.push_back({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", n.c_str())});
    }
    auto pids = call_all(connection_, std::move(calls));
    for (size_t i = 0; i < names.size(); ++i) {
      if (!pids[i] || !g_variant_is_of_type(pids[i].get(), G_VARIANT_TYPE("(u)"))) continue;
      uint32_t pid = 0;
      g_variant_get(pids[i].get(), "(u)", &pid);
      apps_.emplace(pid, names[i]);
    }
  }

  // A program builds its cache when it learns that somebody listens, which
  // may come just after our registration: a missing cache is asked again a
  // few times.
  const std::shared_ptr<const std::vector<Item>>& items_of(const std::string& bus_name) {
    constexpr int kTries = 5;
    constexpr auto kPause = std::chrono::milliseconds(50);
    auto& cached = items_[bus_name];
    if (cached) return cached;
    Variant reply;
    for (int i = 0; i < kTries && !reply; ++i) {
      if (i > 0) std::this_thread::sleep_for(kPause);
      reply = call_one(connection_, {bus_name, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache",
                                     "GetItems", nullptr});
    }
    cached = std::make_shared<const std::vector<Item>>(reply ? read_items(reply.get())
                                                             : std::vector<Item>{});
    return cached;
  }

  std::shared_ptr<AtspiConnection> owner_;
  GDBusConnection* connection_;
  std::multimap<uint32_t, std::string> apps_;
  std::map<std::string, std::shared_ptr<const std::vector<Item>>> items_;
};

}  // namespace

AccessibilityBusOpener atspi_bus_opener() {
  struct Shared {
    std::mutex m;
    std::shared_ptr<AtspiConnection> connection;
  };
  auto shared = std::make_shared<Shared>();
  return [shared]() -> std::unique_ptr<AccessibilityBus> {
    std::shared_ptr<AtspiConnection> connection;
    {
      std::lock_guard lock(shared->m);
      if (!shared->connection || shared->connection->closed()) {
        shared->connection = AtspiConnection::connect();
      }
      connection = shared->connection;
    }
    if (!connection) return nullptr;
    return std::make_unique<AtspiBus>(std::move(connection));
  };
}

}  // namespace velmor::detect
