// Finding a named icon in the freedesktop icon themes, without the GUI
// toolkit (whose icon theme belongs to the main thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmor::notification {

struct IconSearchPath {
  // Folders that hold themes (…/icons), in the order they are searched.
  std::vector<std::filesystem::path> theme_bases;
  // Folders of loose icons searched after every theme (…/pixmaps).
  std::vector<std::filesystem::path> pixmaps;
};

// $HOME/.icons, $XDG_DATA_HOME/icons, each of $XDG_DATA_DIRS/icons, then
// /usr/share/pixmaps.
IconSearchPath icon_search_path();

// The file of the icon `name` nearest to `size` pixels: the first theme
// that has it (its exact sizes before its nearest), then the themes it
// inherits from, "hicolor", and the loose icons.
std::optional<std::filesystem::path> find_theme_icon(const std::string& name, int size,
                                                     const IconSearchPath& path,
                                                     const std::string& theme = "Adwaita");

}  // namespace velmor::notification
