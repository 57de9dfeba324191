#include "framework/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmor::framework {

std::optional<std::string> process_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> account_home_dir() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) {
    return std::nullopt;
  }
  return std::string(pw.pw_dir);
}

Result<std::filesystem::path> resolve_user_dir(UserDir kind, std::string_view identifier,
                                               const EnvLookup& env,
                                               const std::optional<std::string>& account_home) {
  const char* variable = "XDG_CONFIG_HOME";
  const char* fallback = ".config";
  switch (kind) {
    case UserDir::Config:
      break;
    case UserDir::Data:
      variable = "XDG_DATA_HOME";
      fallback = ".local/share";
      break;
    case UserDir::Cache:
      variable = "XDG_CACHE_HOME";
      fallback = ".cache";
      break;
  }
  std::filesystem::path base;
  if (auto v = env(variable); v && !v->empty() && std::filesystem::path(*v).is_absolute()) {
    base = *v;
  } else if (auto home = env("HOME"); home && std::filesystem::path(*home).is_absolute()) {
    base = std::filesystem::path(*home) / fallback;
  } else if (account_home && std::filesystem::path(*account_home).is_absolute()) {
    base = std::filesystem::path(*account_home) / fallback;
  } else {
    return fail("unknown path");
  }
  return base / std::string(identifier);
}

}  // namespace velmor::framework
