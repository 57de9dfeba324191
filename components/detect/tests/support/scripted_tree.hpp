// Accessibility trees a test scripts, behind AccessibleTree and
// AccessibilityBus. A tree can be written as JSON:
//
//   {"role": "push button", "name": "Leave", "help": "…", "enabled": false,
//    "showing": true, "extents": [x, y, w, h] or null, "children": [...],
//    "unreadable_children": true, "unreadable_child": 2}
//
// Roles are AT-SPI role names; "role": null is an unreadable role.
#pragma once

#include <atspi/atspi.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "detect/meeting_windows.hpp"

namespace velmor::detect::testing {

// The AT-SPI role number of a role name ("push button").
inline uint32_t atspi_role_named(const std::string& name) {
  for (uint32_t r = 0; r < ATSPI_ROLE_LAST_DEFINED; ++r) {
    gchar* n = atspi_role_get_name(AtspiRole(r));
    const bool same = n && name == n;
    g_free(n);
    if (same) return r;
  }
  throw std::invalid_argument("no AT-SPI role named " + name);
}

struct ScriptedNode {
  AccessibleNode node;
  std::optional<Extents> extents = Extents{0, 0, 80, 30};
  std::optional<std::vector<std::optional<AccessibleId>>> children =
      std::vector<std::optional<AccessibleId>>{};
};

class ScriptedTree final : public AccessibleTree {
 public:
  std::vector<ScriptedNode> nodes;  // the root is node 0
  int extents_requests = 0;

  AccessibleId add(ScriptedNode node, std::optional<AccessibleId> parent) {
    nodes.push_back(std::move(node));
    const auto id = AccessibleId(nodes.size() - 1);
    if (parent) nodes[*parent].children->push_back(id);
    return id;
  }

  // Appends the JSON element and its subtree under `parent`.
  AccessibleId add_json(const nlohmann::json& j, std::optional<AccessibleId> parent) {
    ScriptedNode n;
    if (!j.contains("role")) {
      n.node.atspi_role = ATSPI_ROLE_PANEL;
    } else if (!j["role"].is_null()) {
      n.node.atspi_role = atspi_role_named(j["role"].get<std::string>());
    }
    if (j.contains("name")) n.node.name = j["name"].get<std::string>();
    if (j.contains("help")) n.node.description = j["help"].get<std::string>();
    if (j.contains("enabled")) n.node.enabled = j["enabled"].get<bool>();
    if (j.contains("showing")) n.node.showing = j["showing"].get<bool>();
    if (j.contains("extents")) {
      n.extents.reset();
      if (!j["extents"].is_null()) {
        const auto& e = j["extents"];
        n.extents = Extents{e[0], e[1], e[2], e[3]};
      }
    }
    const AccessibleId id = add(std::move(n), parent);
    for (const auto& child : j.value("children", nlohmann::json::array())) add_json(child, id);
    if (j.value("unreadable_children", false)) nodes[id].children.reset();
    if (j.contains("unreadable_child")) {
      nodes[id].children->insert(nodes[id].children->begin() + j["unreadable_child"].get<int>(),
                                 std::nullopt);
    }
    return id;
  }

  AccessibleId root() const override { return 0; }
  AccessibleNode node(AccessibleId id) override { return nodes.at(id).node; }
  std::optional<std::vector<std::optional<AccessibleId>>> children(AccessibleId id) override {
    return nodes.at(id).children;
  }
  std::vector<std::optional<Extents>> extents(std::span<const AccessibleId> ids) override {
    ++extents_requests;
    std::vector<std::optional<Extents>> out;
    for (AccessibleId id : ids) out.push_back(nodes.at(id).extents);
    return out;
  }
};

// A tree that shares the nodes of a scripted one (a scan takes ownership of
// the trees it is given).
class SharedTree final : public AccessibleTree {
 public:
  explicit SharedTree(std::shared_ptr<ScriptedTree> tree) : tree_(std::move(tree)) {}
  AccessibleId root() const override { return tree_->root(); }
  AccessibleNode node(AccessibleId id) override { return tree_->node(id); }
  std::optional<std::vector<std::optional<AccessibleId>>> children(AccessibleId id) override {
    return tree_->children(id);
  }
  std::vector<std::optional<Extents>> extents(std::span<const AccessibleId> ids) override {
    return tree_->extents(ids);
  }

 private:
  std::shared_ptr<ScriptedTree> tree_;
};

// The desktop's trees by process id (one window each).
class ScriptedBus final : public AccessibilityBus {
 public:
  std::map<uint32_t, std::shared_ptr<ScriptedTree>> trees;

  std::unique_ptr<AccessibleTree> window_tree(uint32_t pid, WindowHandle,
                                              const std::optional<std::string>&) override {
    auto it = trees.find(pid);
    if (it == trees.end()) return nullptr;
    return std::make_unique<SharedTree>(it->second);
  }
};

}  // namespace velmor::detect::testing
