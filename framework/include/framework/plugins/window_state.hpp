// Window-state persistence: the size, position and maximized state of chosen
// windows, kept in a JSON file of the application-data folder and restored
// when a window of the same label is built again.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/json.hpp"

namespace velmor::framework {

struct WindowGeometry {
  int x = 0;  // outer position, logical pixels
  int y = 0;
  unsigned width = 0;  // inner size, logical pixels
  unsigned height = 0;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};
using WindowStates = std::map<std::string, WindowGeometry>;

// The file's text and its reader; entries that are not whole are skipped.
std::string serialize_window_states(const WindowStates& states);
WindowStates parse_window_states(std::string_view text);

// Answers whether a window of this label is kept.
using WindowLabelFilter = std::function<bool(const std::string& label)>;

class WindowStatePlugin : public Plugin {
 public:
  WindowStatePlugin(WindowLabelFilter filter, std::string file_name);
  std::string name() const override { return "window-state"; }

  Status setup(AppHandle& app) override;
  void on_window_created(AppHandle& app, const Window& window) override;
  void on_window_event(AppHandle& app, const Window& window, const WindowEvent& event) override;
  void on_exit(AppHandle& app) override;

  // What is known now (for tests).
  WindowStates states() const;

 private:
  void save(AppHandle& app);
  void remember(const Window& window);

  WindowLabelFilter filter_;
  std::string file_name_;
  mutable std::mutex m_;
  WindowStates states_;
};

}  // namespace velmor::framework
