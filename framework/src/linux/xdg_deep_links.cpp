// Registering the program as the handler of its URL schemes the XDG way.
#include <fstream>
#include <sstream>

#include "../files.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/url.hpp"

namespace velmor::framework {

namespace {

constexpr std::string_view kDefaultsGroup = "[Default Applications]";
constexpr std::string_view kSchemeMime = "x-scheme-handler/";

class XdgDeepLinks final : public DeepLinkPlugin {
 public:
  explicit XdgDeepLinks(XdgDeepLinkOptions options)
      : DeepLinkPlugin(options.schemes), options_(std::move(options)) {}

  Status register_schemes() override {
    auto data = resolve_user_dir(UserDir::Data, "applications", options_.env, account_home_dir());
    if (!data) return fail("the applications folder is unknown: " + data.error().text);
    auto config = resolve_user_dir(UserDir::Config, "", options_.env, account_home_dir());
    if (!config) return fail("the configuration folder is unknown: " + config.error().text);
    auto exe = options_.executable.empty() ? detail::own_executable() : options_.executable;
    if (exe.empty()) return fail("the program's own executable could not be found");

    const std::string file_name = options_.identifier + ".url-handler.desktop";
    std::string mime_types;
    for (const auto& scheme : schemes()) mime_types += std::string(kSchemeMime) + scheme + ";";
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" +
                              detail::desktop_entry_line(options_.product_name) +
                              "\nExec=" + detail::desktop_exec_argument(exe.string()) +
                              " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime_types + "\n";
    if (auto ok = detail::write_file_in_one_step(*data / file_name, entry, 0644); !ok) return ok;

    const auto mimeapps = *config / "mimeapps.list";
    std::string current;
    {
      std::ifstream in(mimeapps, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      current = text.str();
    }
    return detail::write_file_in_one_step(mimeapps,
                                          with_scheme_defaults(current, schemes(), file_name));
  }

 private:
  XdgDeepLinkOptions options_;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::optional<std::string> DeepLinkPlugin::link_in_arguments(
    const std::vector<std::string>& arguments) const {
  if (arguments.size() != 2) return std::nullopt;
  auto url = Url::parse(arguments[1]);
  if (!url) return std::nullopt;
  for (const auto& scheme : schemes_) {
    if (url->scheme() == scheme) return arguments[1];
  }
  return std::nullopt;
}

std::vector<std::string> DeepLinkPlugin::current() const {
  std::lock_guard g(m_);
  return current_;
}

void DeepLinkPlugin::set_current(std::vector<std::string> links) {
  std::lock_guard g(m_);
  current_ = std::move(links);
}

std::string with_scheme_defaults(const std::string& mimeapps,
                                 const std::vector<std::string>& schemes,
                                 const std::string& desktop_file) {
  std::vector<std::string> lines = split_lines(mimeapps);
  auto is_ours = [&](const std::string& line) {
    for (const auto& scheme : schemes) {
      if (line.starts_with(std::string(kSchemeMime) + scheme + "=")) return true;
    }
    return false;
  };
  std::vector<std::string> out;
  bool in_defaults = false;
  bool group_seen = false;
  auto add_ours = [&] {
    for (const auto& scheme : schemes) {
      out.push_back(std::string(kSchemeMime) + scheme + "=" + desktop_file);
    }
  };
  for (const auto& line : lines) {
    if (line.starts_with("[")) {
      in_defaults = line == kDefaultsGroup;
      out.push_back(line);
      if (in_defaults) {
        group_seen = true;
        add_ours();
      }
      continue;
    }
    if (in_defaults && is_ours(line)) continue;
    out.push_back(line);
  }
  if (!group_seen) {
    if (!out.empty() && !out.back().empty()) out.push_back("");
    out.push_back(std::string(kDefaultsGroup));
    add_ours();
  }
  std::string text;
  for (const auto& line : out) text += line + "\n";
  return text;
}

std::shared_ptr<DeepLinkPlugin> make_xdg_deep_links(XdgDeepLinkOptions options) {
  return std::make_shared<XdgDeepLinks>(std::move(options));
}

}  // namespace velmor::framework
