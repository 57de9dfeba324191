#include "detect/installed_app.hpp"

#include "detect/app_ids.hpp"
#include "util/ascii.hpp"
#include "util/debug_text.hpp"
#include "util/utf8.hpp"

namespace velmor::detect {

namespace {

constexpr std::string_view kExe = ".exe";

std::string_view without_exe(std::string_view id) {
  if (id.size() >= kExe.size() &&
      equals_ignoring_ascii_case(id.substr(id.size() - kExe.size()), kExe)) {
    id.remove_suffix(kExe.size());
  }
  return id;
}

}  // namespace

std::string debug_text(const InstalledApp& app) {
  return dbg::record("InstalledApp",
                     {{"id", dbg::quoted(app.id)}, {"name", dbg::quoted(app.name)}});
}

bool same_app_id(std::string_view a, std::string_view b) {
  return app_id_key(a) == app_id_key(b);
}

std::string app_id_key(std::string_view id) {
  return ascii_lower(canonical_app_id(without_exe(id)));
}

std::optional<InstalledApp> app_from_executable(std::string_view file_name) {
  std::string name = unicode_trim(file_name);
  while (name.ends_with(kExe)) name.resize(name.size() - kExe.size());
  name = unicode_trim(name);
  if (name.empty()) return std::nullopt;
  return InstalledApp{ascii_lower(name), std::move(name)};
}

}  // namespace velmor::detect
