// A scripted desktop for the icon loaders: each service answers an icon
// only where the test says so, and every call is logged ("extract
// /x/y.png 0", "stock information", …). Icons are 1 x 1 pixels whose red
// value is their tag, so a test can tell which service's icon it got.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "icons.hpp"

namespace velmor::notification::testing {

inline std::optional<PopupIcon> tagged_icon(uint8_t tag) {
  const char rgba[4] = {static_cast<char>(tag), 0, 0, static_cast<char>(255)};
  return icon_from_rgba(1, 1, std::string_view(rgba, 4));
}

inline int tag_of(const std::optional<PopupIcon>& icon) {
  if (!icon) return -1;
  cairo_surface_flush(icon->surface());
  const auto pixel =
      *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(icon->surface()));
  return static_cast<int>((pixel >> 16) & 0xFF);
}

class FakeIconShell final : public IconShell {
 public:
  // Tags of the icons each service answers; a service without one fails.
  std::map<std::string, uint8_t> answers;
  std::set<std::string> existing_paths;
  std::map<std::string, std::string> environment;
  std::vector<std::string> calls;

  std::optional<PopupIcon> own_icon() override { return answer("own"); }
  std::optional<PopupIcon> stock_icon(StockIcon which) override {
    return answer(which == StockIcon::Application   ? "stock application"
                  : which == StockIcon::Information ? "stock information"
                                                    : "stock video");
  }
  std::optional<PopupIcon> extract_icon_location(const std::string& path, int32_t index) override {
    return answer("extract " + path + " " + std::to_string(index));
  }
  std::optional<PopupIcon> decode_image_file(const std::string& path) override {
    return answer("decode " + path);
  }
  std::optional<PopupIcon> shell_file_icon(const std::string& path) override {
    return answer("file type " + path);
  }
  std::optional<PopupIcon> association_icon(const std::string& name) override {
    return answer("association " + name);
  }
  std::optional<PopupIcon> application_icon(const std::string& app_id) override {
    return answer("application " + app_id);
  }
  bool path_exists(const std::string& path) override { return existing_paths.count(path) != 0; }
  std::optional<std::string> env(const std::string& name) override {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::optional<PopupIcon> answer(const std::string& call) {
    calls.push_back(call);
    auto it = answers.find(call);
    if (it == answers.end()) return std::nullopt;
    return tagged_icon(it->second);
  }
};

}  // namespace velmor::notification::testing
