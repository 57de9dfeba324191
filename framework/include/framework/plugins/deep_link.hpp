// The program's own URL schemes: the links the program was started with, the
// links handed over later, and the desktop's registration of the program as
// the schemes' handler.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "system/user_dirs.hpp"
#include "util/result.hpp"

namespace velmor::framework {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

class DeepLinkPlugin : public Plugin {
 public:
  explicit DeepLinkPlugin(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}
  std::string name() const override { return "deep-link"; }

  const std::vector<std::string>& schemes() const { return schemes_; }
  // A URL of one of the schemes, when the argument list is the program and
  // that one URL (the form in which the desktop starts a handler).
  std::optional<std::string> link_in_arguments(const std::vector<std::string>& arguments) const;

  // The current links: the launch links, then each link handed over later.
  std::vector<std::string> current() const;
  void set_current(std::vector<std::string> links);

  // Makes this program the user's handler of the schemes.
  virtual Status register_schemes() = 0;

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex m_;
  std::vector<std::string> current_;
};

struct XdgDeepLinkOptions {
  std::string identifier;  // names the desktop entry
  std::string product_name;
  std::vector<std::string> schemes;
  // The program the desktop starts with a link; empty: this process's own.
  std::filesystem::path executable;
  system::EnvLookup env = system::process_env;
};

// A desktop entry "<identifier>.url-handler.desktop" in
// $XDG_DATA_HOME/applications that names the schemes as
// "x-scheme-handler/<scheme>", made the default handler of each in
// $XDG_CONFIG_HOME/mimeapps.list (the file's other lines are kept).
std::shared_ptr<DeepLinkPlugin> make_xdg_deep_links(XdgDeepLinkOptions options);

// `mimeapps` with "x-scheme-handler/<scheme>=<desktop file>" set for each
// scheme in its [Default Applications] group.
std::string with_scheme_defaults(const std::string& mimeapps,
                                 const std::vector<std::string>& schemes,
                                 const std::string& desktop_file);

}  // namespace velmor::framework
