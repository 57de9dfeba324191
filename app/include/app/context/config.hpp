// The configuration built into the program: identity, build, application,
// packaging and plug-in settings, and the package information.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/product.hpp"
#include "util/result.hpp"

namespace velmor::app::context {

// The identity is the program's own (app/product.hpp), carried here as the
// context's configuration.
inline constexpr std::string_view kProductName = app::kProductName;
inline constexpr std::string_view kVersion = app::kVersion;
inline constexpr std::string_view kIdentifier = app::kAppIdentifier;
inline constexpr std::string_view kPackageName = "velmor-desktop";
inline constexpr std::string_view kPackageDescription =
    "Velmor desktop: records meetings from this machine, no bot in the call";
inline constexpr std::string_view kDeepLinkScheme = "velmor";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"
  std::string build;        // without the "+"

  // Strict "MAJOR.MINOR.PATCH[-PRE][+BUILD]", no leading zeros.
  static Result<SemVer> parse(std::string_view text);
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;  // none: the executable keeps its built name
  std::optional<std::string> schema;
};

struct BuildSettings {
  std::string frontend_dist;  // where the page assets are taken from when building
  std::optional<std::string> dev_url;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
};

struct AppSettings {
  // Every window, and the tray, is created by the program's own code.
  bool windows_declared = false;
  bool tray_icon_declared = false;
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation_pattern = false;  // plain pattern: pages talk to the program directly
  bool with_global_page_api = true;
};

struct DiskImageLayout {
  int window_width = 660;
  int window_height = 400;
  int app_x = 180, app_y = 170;
  int applications_link_x = 480, applications_link_y = 170;
};

// Read only by packaging, never by the running program.
struct PackagingSettings {
  std::vector<std::string> icons;
  std::string minimum_macos_version;
  std::string minimum_ios_version;
  int minimum_android_sdk = 0;
  std::string rpm_release;
  int rpm_epoch = 0;
  DiskImageLayout disk_image;
  std::string webview_install_mode;
};

struct Config {
  Identity identity;
  BuildSettings build;
  AppSettings app;
  PackagingSettings bundle;
  // Plug-in name -> its settings (inside a value, objects keep their key order).
  std::map<std::string, nlohmann::ordered_json> plugins;

  // The schemes the deep-link plug-in registers on the desktop.
  std::vector<std::string> deep_link_schemes() const;
  // The updater's verification key and its configured endpoints (none: the
  // program supplies the endpoint at run time).
  std::string updater_public_key() const;
  std::vector<std::string> updater_endpoints() const;
};

Config build_config();
// Panics when the version text does not parse (it always does).
PackageInfo build_package_info();

// The build settings of the platform: its domain and the built-in base URL.
std::string_view builtin_platform_domain();
std::string_view builtin_platform_base_url();
// The minisign public key every downloaded update must be signed with, a
// setting of the build (VELMOR_UPDATER_PUBLIC_KEY): the Base64 text of the
// two-line public key file (comment with the key id, then the key). Its
// secret half never enters the repository (docs/release-signing.md).
std::string_view builtin_updater_public_key();
// The largest update package the program downloads, in bytes, a setting of
// the build (VELMOR_UPDATE_MAX_BYTES).
uint64_t builtin_update_max_bytes();

}  // namespace velmor::app::context
