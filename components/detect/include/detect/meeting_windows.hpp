// Meeting windows: which windows of running meeting applications and
// browsers exist now, and what each shows. A window is read through the
// accessibility tree of its program: its product (family) from the program
// or, for a browser, from the title confirmed by the page's controls;
// whether a meeting is live in it (an enabled, visible leave or hang-up
// control: "validated"); and whether somebody presents or shares a screen.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect/app_ids.hpp"
#include "detect/window_capture.hpp"

namespace velmor::detect {

enum class MeetingFamily { Zoom, GoogleMeet, MicrosoftTeams, Slack, Discord, Webex, Web };
enum class MeetingWindowKind { MeetingApp, Browser, Other };

// "Zoom", "Google Meet", "Microsoft Teams", "Slack", "Discord", "Webex", "Web".
std::string_view display_name(MeetingFamily family);

struct MeetingWindow {
  std::string app_id;                       // the table row the program was found for
  std::string app_name;                     // the program's name
  std::optional<std::string> window_title;  // only on a validated window
  uint32_t pid = 0;
  MeetingFamily family = MeetingFamily::Web;
  MeetingWindowKind kind = MeetingWindowKind::Other;
  bool validated = false;
  bool sharing = false;  // only on a validated window
  bool accessible = false;
  std::vector<std::string> notes;
  bool operator==(const MeetingWindow&) const = default;
};

inline constexpr std::string_view kNoteIncomplete = "Windows UI Automation snapshot was incomplete";
inline constexpr std::string_view kNoteNotValidated =
    "Windows UI Automation found no uniquely validated active meeting controls";

// One running program found for the scan.
struct RunningApp {
  std::string app_id;
  std::string process_name;
  int32_t pid = 0;
  bool operator==(const RunningApp&) const = default;
};

// The machine's processes as the scan needs them.
struct ProcessInfo {
  uint32_t pid = 0;
  std::optional<uint32_t> parent;
  std::string name;                       // the executable's file name, else the short name
  std::optional<std::string> executable;  // its path
  std::optional<std::string> first_argument;
  bool zombie = false;
};

class ProcessList {
 public:
  virtual ~ProcessList() = default;
  virtual std::vector<ProcessInfo> processes() = 0;
};
// The processes of /proc.
std::unique_ptr<ProcessList> proc_process_list();

// Whether a process belongs to the family `key` (by its name, the file name
// of its executable or its first argument).
bool process_matches_family(const ProcessInfo& process, std::string_view key);

// The running meeting applications and browsers, each process once, under
// the first table row of its family; child processes of the same family are
// left out.
std::vector<RunningApp> running_meeting_apps(ProcessList& processes);

// ---- one window's accessibility tree ----

// The roles the window rules speak of.
inline constexpr std::string_view kRoleButton = "AXButton";
inline constexpr std::string_view kRoleMenuItem = "AXMenuItem";

// The role of an AT-SPI role number, or nothing for roles the rules ignore.
std::optional<std::string_view> role_of_atspi_role(uint32_t atspi_role);

// One element of a snapshot, in the order of a depth-first walk.
struct UiaElement {
  std::optional<std::string> role;
  std::optional<std::string> name;
  std::optional<std::string> help_text;
  std::optional<bool> enabled;  // nothing counts as enabled
  bool has_frame = false;       // read for buttons and menu items only
  double width = 0;
  double height = 0;
};

using AccessibleId = uint32_t;

// What the accessibility tree tells about one element.
struct AccessibleNode {
  std::optional<uint32_t> atspi_role;  // nothing: unreadable
  std::optional<std::string> name;
  std::optional<std::string> description;  // the help text
  std::optional<bool> enabled;
  // Whether it is on the screen; an element that is not has no frame, as
  // it would have no bounding rectangle.
  std::optional<bool> showing;
};

// The extents of an element on the screen.
struct Extents {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// One window's element tree, read from its program.
class AccessibleTree {
 public:
  virtual ~AccessibleTree() = default;
  virtual AccessibleId root() const = 0;
  virtual AccessibleNode node(AccessibleId id) = 0;
  // The element's children in order; nothing when the list cannot be read,
  // a missing entry for a child that cannot be read.
  virtual std::optional<std::vector<std::optional<AccessibleId>>> children(AccessibleId id) = 0;
  // The current extents of each element asked for (nothing where they
  // cannot be read); asked once per snapshot for all buttons and menu items.
  virtual std::vector<std::optional<Extents>> extents(std::span<const AccessibleId> ids) = 0;
};

// The accessibility side of the desktop for one scan.
class AccessibilityBus {
 public:
  virtual ~AccessibilityBus() = default;
  // The tree of the window of process `pid` titled `title`; nothing when the
  // program shows no such window to the accessibility bus.
  virtual std::unique_ptr<AccessibleTree> window_tree(uint32_t pid, WindowHandle window,
                                                      const std::optional<std::string>& title) = 0;
};

using AccessibilityBusOpener = std::function<std::unique_ptr<AccessibilityBus>()>;

// Opens the desktop's AT-SPI 2 bus for one scan (nothing when there is no
// accessibility bus). The opener keeps one connection for all its scans and
// listens for tree changes on it, as assistive programs do: programs keep
// the cache of their trees that a scan reads only while somebody listens.
AccessibilityBusOpener atspi_bus_opener();

inline constexpr int UIA_MAX_DEPTH = 32;
inline constexpr size_t UIA_MAX_ELEMENTS = 4000;

// Appends the element and its subtree (depth first); false when the walk
// stopped early (a limit, an unreadable child list or child).
bool walk_automation_tree(AccessibleTree& tree, AccessibleId id, int depth,
                          std::vector<UiaElement>& elements);

std::vector<std::string> control_texts(const UiaElement& element);
bool is_validating_control(MeetingFamily family, const UiaElement& element);
// The families a window title names, in a fixed order, each once.
std::vector<MeetingFamily> title_meeting_families(std::string_view title);
// "meet - abc-defg-hij" (lower-cased), with or without " - " and more.
bool is_meet_code_title(std::string_view lower_title);
// Whether a control text says somebody presents or shares a screen.
bool is_sharing_text(std::string_view text);

// The record of one window, or nothing when no running app has its pid or
// its tree cannot be had.
std::optional<MeetingWindow> snapshot_meeting_window(WindowHandle window, uint32_t pid,
                                                     const std::vector<RunningApp>& running,
                                                     WindowCapture& windows, AccessibilityBus& bus);

// Every window of a running meeting application or browser that could be
// read, in window-handle order. Never fails: a failure gives fewer windows.
class MeetingWindowScanner {
 public:
  virtual ~MeetingWindowScanner() = default;
  virtual std::vector<MeetingWindow> scan_meeting_windows() = 0;
};

// The scan over the given parts (a bus opener is called once per scan).
std::unique_ptr<MeetingWindowScanner> meeting_window_scanner(std::shared_ptr<ProcessList> processes,
                                                             std::shared_ptr<WindowCapture> windows,
                                                             AccessibilityBusOpener open_bus);

}  // namespace velmor::detect
