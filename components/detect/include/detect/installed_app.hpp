// Applications as meeting detection sees them, and the one rule by which two
// application ids name the same application.
//
// An application id is the lower-cased name a program runs under: its
// Flatpak application id or Snap name when it is packaged so, else what its
// audio stream or executable calls it (without a trailing ".exe"). The
// microphone scan reports a running program that way, and an installed
// application gets the id of the program its desktop entry starts, so that
// an application the user adds from the installed list is the one the scan
// reports. The built-in tables keep their own spellings ("zoom.exe",
// bundle-style ids); same_app_id joins them through the vocabulary of
// app_ids.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::detect {

struct InstalledApp {
  std::string id;
  std::string name;  // the display name
  bool operator==(const InstalledApp&) const = default;
};

// InstalledApp { id: "zoom", name: "Zoom" }
std::string debug_text(const InstalledApp& app);

// A meeting application the user added (an entry of the setting custom_apps).
struct CustomApp {
  std::string id;
  std::string name;
  bool operator==(const CustomApp&) const = default;
};

// Whether two ids name one application: one trailing ".exe" (in any letter
// case) is taken off each, each is put into the tables' vocabulary
// (canonical_app_id), and the two are compared with ASCII letters folded.
// So "teams-for-linux", "teams.exe" and "com.microsoft.teams2" are one
// application. Every lookup of an id in a table or a settings list uses this.
bool same_app_id(std::string_view a, std::string_view b);
// The form in which same_app_id compares an id: two ids name one
// application exactly when their keys are equal, so a list of ids can be
// looked up through a hash set of keys.
std::string app_id_key(std::string_view id);

// The application that an executable file name stands for: the name trimmed
// of white space, every trailing ".exe" (lower case only) removed, trimmed
// again; the id is that name with ASCII letters lower-cased. Nothing when no
// name is left.
std::optional<InstalledApp> app_from_executable(std::string_view file_name);

}  // namespace velmor::detect
