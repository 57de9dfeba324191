/*
 * Generates a page script for each plug-in in a fixed list by appending a call to the embedded
 * template function. The arguments are the plug-in's name, its global name and the commands its
 * manifest knows, whether or not a window is granted them.
 */
#include "app/context/page_api_scripts.hpp"

#include <nlohmann/json.hpp>

#include "context/embedded_data.hpp"

namespace velmor::app::context {

namespace {

constexpr std::string_view kScriptPlugins[] = {"autostart",       "clipboard-manager", "deep-link",
                                               "global-shortcut", "notification",      "updater",
                                               "window-state"};

// "clipboard-manager" -> "__VELMOR_CLIPBOARD_MANAGER__"
std::string global_name_for(std::string_view plugin) {
  std::string name = "__VELMOR_";
  for (char c : plugin)
    name += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return name + "__";
}

}  // namespace

std::vector<PageApiScript> plugin_page_api_scripts(const ManifestTable& manifests) {
  std::vector<PageApiScript> scripts;
  for (std::string_view plugin : kScriptPlugins) {
    nlohmann::json commands = nlohmann::json::array();
    // A plug-in without a manifest still gets its script, with an empty command list. Deny
    // permissions add nothing, as their commands sit in commands_deny.
    if (auto it = manifests.find(std::string(plugin)); it != manifests.end()) {
      for (const auto& [identifier, permission] : it->second.permissions) {
        for (const auto& command : permission.commands_allow) commands.push_back(command);
      }
    }
    PageApiScript script{std::string(plugin), global_name_for(plugin), ""};
    // The template is a function expression; calling it with the plug-in's
    // name, global and commands makes the script.
    script.text = std::string(embedded::plugin_page_api_template());
    // The argument list must directly follow the function expression; a semicolon left in between
    // would end the statement before the call.
    while (!script.text.empty() && (script.text.back() == '\n' || script.text.back() == ';'))
      script.text.pop_back();
    // dump() writes quoted and escaped JSON, which serves as JavaScript literals here.
    script.text += "(" + nlohmann::json(script.plugin).dump() + ", " +
                   nlohmann::json(script.global_name).dump() + ", " + commands.dump() + ");\n";
    scripts.push_back(std::move(script));
  }
  return scripts;
}

}  // namespace velmor::app::context
