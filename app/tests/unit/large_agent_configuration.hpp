// A coding agent's configuration as it grows in daily use (megabytes): its
// settings, then one entry per project folder with the history of prompts
// given there. The MCP entry "velmor" is in place.
#pragma once

#include <string>

#include "framework/json.hpp"

namespace velmor::agent_skills::testing {

// About `bytes` of pretty-printed JSON.
inline std::string large_agent_configuration(size_t bytes) {
  using framework::Json;
  Json config = Json::object();
  config["numStartups"] = 412;
  config["theme"] = "dark";
  config["autoUpdates"] = true;
  config["mcpServers"] = {
      {"velmor", {{"type", "http"}, {"url", "https://app.velmor.example/mcp/me"}}}};
  Json projects = Json::object();
  // Pretty printing adds about a third to the compact size.
  for (size_t p = 0, size = 0; size * 4 / 3 < bytes; ++p) {
    Json history = Json::array();
    for (int h = 0; h < 12; ++h) {
      history.push_back({{"display", "refactor the parser of project " + std::to_string(p) +
                                         " so that step " + std::to_string(h) +
                                         " keeps the order of its members and reports errors"},
                         {"pastedContents", Json::object()}});
    }
    Json project = {{"allowedTools", Json::array({"Bash(git status)", "Read"})},
                    {"history", std::move(history)},
                    {"mcpContextUris", Json::array()},
                    {"mcpServers", Json::object()},
                    {"enabledMcpjsonServers", Json::array()},
                    {"hasTrustDialogAccepted", true},
                    {"lastCost", 1.2345},
                    {"lastDuration", 734512},
                    {"lastSessionId", "5f0c1e9a-4b7d-4e8a-9c3f-" + std::to_string(100000 + p)}};
    size += project.dump().size();
    // Appended: the keys differ, and looking each up would take a while.
    projects.get_ref<Json::object_t&>().emplace_back("/home/user/src/project-" + std::to_string(p),
                                                     std::move(project));
  }
  config["projects"] = std::move(projects);
  return config.dump(2);
}

}  // namespace velmor::agent_skills::testing
