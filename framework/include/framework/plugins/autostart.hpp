// Launch at login: whether the desktop starts the program when the user signs
// in, and switching it on or off.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "system/user_dirs.hpp"
#include "util/result.hpp"

namespace velmor::framework {

class AutostartPlugin : public Plugin {
 public:
  std::string name() const override { return "autostart"; }
  virtual Result<bool> is_enabled() const = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

struct XdgAutostartOptions {
  // The entry's file name without ".desktop" (the application identifier).
  std::string identifier;
  std::string product_name;
  // The program started at login; empty: this process's own executable.
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  system::EnvLookup env = system::process_env;
};

// An XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop
// (default ~/.config), written in one step and removed when switched off.
std::shared_ptr<AutostartPlugin> make_xdg_autostart(XdgAutostartOptions options);

// The text of that desktop entry.
std::string autostart_desktop_entry(const std::string& product_name,
                                    const std::filesystem::path& executable,
                                    const std::vector<std::string>& arguments);

}  // namespace velmor::framework
