// Launch at login through an XDG autostart entry.
#include <unistd.h>

#include <system_error>

#include "../files.hpp"
#include "framework/plugins/autostart.hpp"

namespace velmor::framework {

namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

class XdgAutostart final : public AutostartPlugin {
 public:
  explicit XdgAutostart(XdgAutostartOptions options) : options_(std::move(options)) {}

  Result<bool> is_enabled() const override {
    auto path = entry_path();
    if (!path) return fail(path.error().text);
    std::error_code ec;
    const bool exists = std::filesystem::is_regular_file(*path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail("Could not read " + path->string() + ": " + ec.message());
    }
    return exists;
  }

  Status enable() override {
    auto path = entry_path();
    if (!path) return fail(path.error().text);
    auto exe = options_.executable.empty() ? detail::own_executable() : options_.executable;
    if (exe.empty()) return fail("the program's own executable could not be found");
    return detail::write_file_in_one_step(
        *path, autostart_desktop_entry(options_.product_name, exe, options_.arguments), 0644);
  }

  Status disable() override {
    auto path = entry_path();
    if (!path) return fail(path.error().text);
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    if (ec) return fail("Could not remove " + path->string() + ": " + ec.message());
    return {};
  }

 private:
  Result<std::filesystem::path> entry_path() const {
    auto folder = system::resolve_user_dir(system::UserDir::Config, "autostart", options_.env,
                                           system::account_home_dir());
    if (!folder) return fail("the autostart folder is unknown: " + folder.error().text);
    std::string name = options_.identifier;
    if (!name.ends_with(kDesktopSuffix)) name += kDesktopSuffix;
    return *folder / name;
  }

  XdgAutostartOptions options_;
};

}  // namespace

std::string autostart_desktop_entry(const std::string& product_name,
                                    const std::filesystem::path& executable,
                                    const std::vector<std::string>& arguments) {
  std::string exec = detail::desktop_exec_argument(executable.string());
  for (const auto& arg : arguments) exec += " " + detail::desktop_exec_argument(arg);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         detail::desktop_entry_line(product_name) +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::shared_ptr<AutostartPlugin> make_xdg_autostart(XdgAutostartOptions options) {
  return std::make_shared<XdgAutostart>(std::move(options));
}

}  // namespace velmor::framework
