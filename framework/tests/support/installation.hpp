// What updates leave on disk: an installed folder as the release packaging
// leaves it, and the packages in the data folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmor::testing {

// Writes the installation marker: its first line "velmor installation", then
// every file, folder and link in the folder, one a line.
inline void mark_installation(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path marker = folder / ".velmor-install";
  fs::remove(marker);
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  std::ofstream out(marker, std::ios::binary);
  out << "velmor installation\n";
  for (const auto& name : names) out << name << '\n';
}

// The packages in the data folder: what is there besides the updater's
// record of what it made.
inline std::vector<std::filesystem::path> packages_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename() != "update-files.record") out.push_back(entry.path());
  }
  return out;
}

}  // namespace velmor::testing
