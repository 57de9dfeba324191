/*
 * Assembles the program's built-in configuration and package information, and parses semantic
 * versions. build_config stores the deep-link and updater settings as JSON, and the Config
 * accessors read them back by the same keys, so writer and readers must change together.
 * build_package_info passes kVersion through SemVer::parse and panics if it is malformed.
 */
#include "app/context/config.hpp"

#include "util/panic.hpp"

namespace velmor::app::context {

namespace {

// Digits only, no leading zero unless the number is 0.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. At value 1844674407370955161 a digit 5 still fits and
    // gives UINT64_MAX, while for 6 the limit drops to 1844674407370955160 and the number is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool is_identifier_list(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char prev = '.';
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '.';
    if (!ok || (c == '.' && prev == '.')) return false;
    prev = c;
  }
  return true;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  auto invalid = [&] { return fail("invalid semantic version " + std::string(text)); };
  SemVer v;
  std::string_view core = text;
  // The build part is cut off before the dash is searched, as it may contain dashes itself.
  // "1.2.3-rc.1+b-5" gives build "b-5", then pre-release "rc.1", then core "1.2.3".
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!is_identifier_list(v.build)) return invalid();
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!is_identifier_list(v.pre_release)) return invalid();
    core = core.substr(0, dash);
  }
  size_t first = core.find('.');
  size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos) return invalid();
  auto major = parse_number(core.substr(0, first));
  auto minor = parse_number(core.substr(first + 1, second - first - 1));
  auto patch = parse_number(core.substr(second + 1));
  if (!major || !minor || !patch) return invalid();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// at() throws when a key is missing, so this expects a Config whose "deep-link" entry has the
// shape build_config writes.
std::vector<std::string> Config::deep_link_schemes() const {
  return plugins.at("deep-link").at("desktop").at("schemes").get<std::vector<std::string>>();
}

std::string Config::updater_public_key() const {
  return plugins.at("updater").at("pubkey").get<std::string>();
}

// For a Config straight from build_config this is an empty list.
std::vector<std::string> Config::updater_endpoints() const {
  return plugins.at("updater").at("endpoints").get<std::vector<std::string>>();
}

Config build_config() {
  Config config;
  config.identity = Identity{std::string(kProductName), std::string(kVersion),
                             std::string(kIdentifier), std::nullopt, std::nullopt};
  config.build.frontend_dist = "../src";
  config.app = AppSettings{};
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.bundle.minimum_macos_version = "10.13";
  config.bundle.minimum_ios_version = "15.0";
  config.bundle.minimum_android_sdk = 24;
  config.bundle.rpm_release = "1";
  config.bundle.rpm_epoch = 0;
  config.bundle.webview_install_mode = "downloadBootstrapper";

  nlohmann::ordered_json deep_link;
  deep_link["desktop"]["schemes"] = nlohmann::ordered_json::array({std::string(kDeepLinkScheme)});
  nlohmann::ordered_json updater;
  // An explicit empty array, so that updater_endpoints finds the key instead of throwing.
  updater["endpoints"] = nlohmann::ordered_json::array();
  updater["pubkey"] = std::string(builtin_updater_public_key());
  config.plugins.emplace("deep-link", std::move(deep_link));
  config.plugins.emplace("updater", std::move(updater));
  return config;
}

PackageInfo build_package_info() {
  auto version = SemVer::parse(kVersion);
  // A malformed kVersion is an error in the program itself, not in its input, so there is nothing
  // to return to the caller.
  if (!version) panic(version.error().text);
  return PackageInfo{std::string(kProductName), *version, "", std::string(kPackageDescription),
                     std::string(kPackageName)};
}

}  // namespace velmor::app::context
