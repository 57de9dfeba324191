// Registering the program as the handler of its URL schemes the XDG way.
#include <sstream>
#include <system_error>

#include "../files.hpp"
#include "framework/plugins/deep_link.hpp"
#include "system/url.hpp"
#include "util/atomic_file.hpp"
#include "util/regular_file.hpp"

namespace velmor::framework {

namespace {

constexpr std::string_view kDefaultsGroup = "[Default Applications]";
constexpr std::string_view kSchemeMime = "x-scheme-handler/";
// Far more than any list of default applications holds.
constexpr size_t kMaxMimeappsBytes = 4 * 1024 * 1024;

class XdgDeepLinks final : public DeepLinkPlugin {
 public:
  explicit XdgDeepLinks(XdgDeepLinkOptions options)
      : DeepLinkPlugin(options.schemes), options_(std::move(options)) {}

  Status register_schemes() override {
    auto data = system::resolve_user_dir(system::UserDir::Data, "applications", options_.env,
                                         system::account_home_dir());
    if (!data) return fail("the applications folder is unknown: " + data.error().text);
    auto config = system::resolve_user_dir(system::UserDir::Config, "", options_.env,
                                           system::account_home_dir());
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
    // A pipe, a device or a huge file there must neither hold the main
    // thread nor fill the memory; nor is it replaced, as a missing file is.
    std::string current;
    if (auto text = read_regular_file_bytes(mimeapps, kMaxMimeappsBytes)) {
      current = std::move(text).value();
    } else if (!text.error().missing()) {
      return fail(mimeapps.string() +
                  " was left alone: " + describe(text.error(), kMaxMimeappsBytes));
    }
    const std::string wanted = with_scheme_defaults(current, schemes(), file_name);
    if (wanted == current) return {};
    // A link there (dotfile managers keep the file so) stays a link: the
    // file it names is replaced.
    auto written = replace_file_through_links(mimeapps, wanted, ReplacedFileMode{0644, true});
    if (!written) {
      return fail("Could not write " + written.error().path.string() + ": " +
                  std::generic_category().message(written.error().error));
    }
    return {};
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
  auto url = system::Url::parse(arguments[1]);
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
