// The meeting-window scan: running meeting programs, their windows, and each
// window's record from its accessibility tree.
#include "detect/meeting_windows.hpp"

#include <atspi/atspi-constants.h>

#include <algorithm>
#include <map>
#include <set>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace velmor::detect {

namespace {

// The meeting application of each family key.
struct FamilyOfKey {
  std::string_view key;
  MeetingFamily family;
};
constexpr FamilyOfKey kFamilyOfKey[] = {
    {"zoom", MeetingFamily::Zoom},   {"teams", MeetingFamily::MicrosoftTeams},
    {"slack", MeetingFamily::Slack}, {"discord", MeetingFamily::Discord},
    {"webex", MeetingFamily::Webex},
};

// The AT-SPI roles the window rules speak of, as the rules name them.
struct RoleRow {
  AtspiRole atspi;
  std::string_view role;
};
constexpr RoleRow kRoleTable[] = {
    {ATSPI_ROLE_PUSH_BUTTON, kRoleButton},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, kRoleButton},
    {ATSPI_ROLE_TOGGLE_BUTTON, kRoleButton},
    {ATSPI_ROLE_COMBO_BOX, "AXComboBox"},
    {ATSPI_ROLE_ENTRY, "AXTextField"},
    {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField"},
    {ATSPI_ROLE_LINK, "AXLink"},
    {ATSPI_ROLE_LIST_ITEM, "AXRow"},
    {ATSPI_ROLE_LIST, "AXList"},
    {ATSPI_ROLE_LIST_BOX, "AXList"},
    {ATSPI_ROLE_MENU, "AXMenu"},
    {ATSPI_ROLE_MENU_ITEM, kRoleMenuItem},
    {ATSPI_ROLE_CHECK_MENU_ITEM, kRoleMenuItem},
    {ATSPI_ROLE_RADIO_MENU_ITEM, kRoleMenuItem},
    {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup"},
    {ATSPI_ROLE_PAGE_TAB, "AXRadioButton"},
    {ATSPI_ROLE_LABEL, "AXStaticText"},
    {ATSPI_ROLE_STATIC, "AXStaticText"},
    {ATSPI_ROLE_TREE, "AXOutline"},
    {ATSPI_ROLE_TREE_TABLE, "AXOutline"},
    {ATSPI_ROLE_TREE_ITEM, "AXRow"},
    {ATSPI_ROLE_PANEL, "AXGroup"},
    {ATSPI_ROLE_FILLER, "AXGroup"},
    {ATSPI_ROLE_SECTION, "AXGroup"},
    {ATSPI_ROLE_GROUPING, "AXGroup"},
    {ATSPI_ROLE_SCROLL_PANE, "AXGroup"},
    {ATSPI_ROLE_VIEWPORT, "AXGroup"},
    {ATSPI_ROLE_HEADER, "AXGroup"},
    {ATSPI_ROLE_COLUMN_HEADER, "AXStaticText"},
    {ATSPI_ROLE_ROW_HEADER, "AXStaticText"},
    {ATSPI_ROLE_TABLE, "AXTable"},
    {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea"},
    {ATSPI_ROLE_DOCUMENT_FRAME, "AXWebArea"},
    {ATSPI_ROLE_FRAME, "AXWindow"},
    {ATSPI_ROLE_WINDOW, "AXWindow"},
    {ATSPI_ROLE_DIALOG, "AXWindow"},
};

using Texts = std::span<const std::string_view>;

// The texts of a control that shows a meeting of the family in progress, and
// those that confirm the family a browser window's title suggests.
struct FamilyTexts {
  MeetingFamily family;
  Texts validation;
  Texts confirmation;
};
constexpr std::string_view kZoomValidation[] = {"leave", "end meeting", "leave meeting"};
constexpr std::string_view kZoomConfirmation[] = {"end meeting", "leave meeting", "mute my audio",
                                                  "unmute my audio"};
constexpr std::string_view kMeetValidation[] = {"leave call"};
constexpr std::string_view kMeetConfirmation[] = {"leave call",         "present now",
                                                  "turn on camera",     "turn off camera",
                                                  "turn on microphone", "turn off microphone"};
constexpr std::string_view kTeamsValidation[] = {"hang up"};
constexpr std::string_view kTeamsConfirmation[] = {"hang up", "turn camera on", "turn camera off",
                                                   "mute microphone", "unmute microphone"};
constexpr std::string_view kSlackValidation[] = {"end huddle", "leave huddle"};
constexpr std::string_view kSlackConfirmation[] = {"leave huddle"};
constexpr std::string_view kDiscordConfirmation[] = {"disconnect"};
constexpr std::string_view kWebexValidation[] = {"end meeting", "leave meeting",
                                                 "leave meeting or end meeting for everyone"};
constexpr std::string_view kWebexConfirmation[] = {"mute me", "unmute me", "end meeting",
                                                   "leave meeting",
                                                   "leave meeting or end meeting for everyone"};
constexpr FamilyTexts kFamilyTexts[] = {
    {MeetingFamily::Zoom, kZoomValidation, kZoomConfirmation},
    {MeetingFamily::GoogleMeet, kMeetValidation, kMeetConfirmation},
    {MeetingFamily::MicrosoftTeams, kTeamsValidation, kTeamsConfirmation},
    {MeetingFamily::Slack, kSlackValidation, kSlackConfirmation},
    {MeetingFamily::Discord, {}, kDiscordConfirmation},
    {MeetingFamily::Webex, kWebexValidation, kWebexConfirmation},
};
constexpr std::string_view kLeave[] = {"leave"};

const FamilyTexts* texts_of(MeetingFamily family) {
  for (const auto& t : kFamilyTexts) {
    if (t.family == family) return &t;
  }
  return nullptr;  // Web
}
Texts validation_texts(MeetingFamily family) {
  const FamilyTexts* t = texts_of(family);
  return t ? t->validation : Texts{};
}
Texts confirmation_texts(MeetingFamily family) {
  const FamilyTexts* t = texts_of(family);
  return t ? t->confirmation : Texts{};
}

bool is_clickable(const UiaElement& e) {
  return e.role && (*e.role == kRoleButton || *e.role == kRoleMenuItem) && e.enabled != false;
}
bool is_visible_clickable(const UiaElement& e) {
  return is_clickable(e) && e.has_frame && e.width > 0 && e.height > 0;
}

bool some_text_in(const UiaElement& e, Texts texts) {
  for (const auto& text : control_texts(e)) {
    const std::string folded = ascii_lower(unicode_trim(text));
    for (std::string_view t : texts) {
      if (folded.size() == t.size() && folded == t) return true;
    }
  }
  return false;
}

bool confirms(MeetingFamily family, const UiaElement& e) {
  if (is_clickable(e) && some_text_in(e, confirmation_texts(family))) return true;
  if (is_validating_control(family, e)) return true;
  return family == MeetingFamily::MicrosoftTeams && is_visible_clickable(e) &&
         some_text_in(e, kLeave);
}

MeetingFamily family_of_app(std::string_view app_id) {
  const auto key = app_family_key(app_id);
  if (!key) return MeetingFamily::Web;
  for (const auto& f : kFamilyOfKey) {
    if (f.key == *key) return f.family;
  }
  return MeetingFamily::Web;
}

MeetingFamily browser_family(const std::optional<std::string>& title,
                             const std::vector<UiaElement>& elements) {
  if (!title) return MeetingFamily::Web;
  const auto families = title_meeting_families(*title);
  if (families.size() != 1) return MeetingFamily::Web;
  const MeetingFamily f = families.front();
  if (is_meet_code_title(ascii_lower(*title))) return f;
  for (const auto& e : elements) {
    if (confirms(f, e)) return f;
  }
  return MeetingFamily::Web;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return text.starts_with(p); });
}

}  // namespace

std::string_view display_name(MeetingFamily family) {
  switch (family) {
    case MeetingFamily::Zoom:
      return "Zoom";
    case MeetingFamily::GoogleMeet:
      return "Google Meet";
    case MeetingFamily::MicrosoftTeams:
      return "Microsoft Teams";
    case MeetingFamily::Slack:
      return "Slack";
    case MeetingFamily::Discord:
      return "Discord";
    case MeetingFamily::Webex:
      return "Webex";
    case MeetingFamily::Web:
      break;
  }
  return "Web";
}

namespace {

// The family keys a process answers to: of its name, of its executable's
// file name and of its first argument.
std::vector<std::string> family_keys(const ProcessInfo& process) {
  std::vector<std::string> keys;
  const auto add = [&](std::string_view name) {
    if (auto key = app_family_key(name)) keys.push_back(std::move(*key));
  };
  add(process.name);
  if (process.executable) {
    std::string_view path = *process.executable;
    if (const auto slash = path.find_last_of('/'); slash != std::string_view::npos) {
      path = path.substr(slash + 1);
    }
    add(path);
  }
  if (process.first_argument) add(*process.first_argument);
  return keys;
}

bool has_key(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

bool process_matches_family(const ProcessInfo& process, std::string_view key) {
  return has_key(family_keys(process), key);
}

std::vector<RunningApp> running_meeting_apps(ProcessList& list) {
  std::set<int32_t> taken_in_scan;
  std::vector<RunningApp> running;
  // One reading of the process list serves every row: reading /proc 39
  // times would cost a scan more than all the rest of its work. The keys of
  // each process are worked out once for the same reason.
  const std::vector<ProcessInfo> processes = list.processes();
  std::vector<std::vector<std::string>> keys;
  std::map<uint32_t, size_t> by_pid;
  keys.reserve(processes.size());
  for (size_t i = 0; i < processes.size(); ++i) {
    keys.push_back(family_keys(processes[i]));
    by_pid.emplace(processes[i].pid, i);
  }
  for (const auto& row : DETECT_APP_TABLE) {
    const std::string key = app_family_key(row.id).value_or(std::string(row.id));
    std::set<int32_t> taken_in_row;
    for (size_t i = 0; i < processes.size(); ++i) {
      const ProcessInfo& p = processes[i];
      if (p.zombie || !has_key(keys[i], key)) continue;
      if (p.parent) {
        const auto parent = by_pid.find(*p.parent);
        if (parent != by_pid.end() && has_key(keys[parent->second], key)) continue;
      }
      const auto pid = static_cast<int32_t>(p.pid);
      if (pid < 0 || !taken_in_row.insert(pid).second) continue;
      if (!taken_in_scan.insert(pid).second) continue;
      running.push_back({std::string(row.id), p.name, pid});
    }
  }
  return running;
}

std::optional<std::string_view> role_of_atspi_role(uint32_t atspi_role) {
  for (const auto& row : kRoleTable) {
    if (uint32_t(row.atspi) == atspi_role) return row.role;
  }
  return std::nullopt;
}

namespace {

// The walk; `clickable` collects the buttons and menu items (their index in
// `elements` and their id) whose extents are read afterwards.
bool walk(AccessibleTree& tree, AccessibleId id, int depth, std::vector<UiaElement>& elements,
          std::vector<std::pair<size_t, AccessibleId>>& clickable) {
  if (depth > UIA_MAX_DEPTH || elements.size() >= UIA_MAX_ELEMENTS) return false;
  const AccessibleNode node = tree.node(id);
  UiaElement element;
  if (node.atspi_role) {
    if (auto role = role_of_atspi_role(*node.atspi_role)) element.role = std::string(*role);
  }
  const auto text = [](const std::optional<std::string>& t) -> std::optional<std::string> {
    if (!t || unicode_trim(*t).empty()) return std::nullopt;
    return t;
  };
  element.name = text(node.name);
  element.help_text = text(node.description);
  element.enabled = node.enabled;
  if ((element.role == kRoleButton || element.role == kRoleMenuItem) && node.showing != false) {
    clickable.emplace_back(elements.size(), id);
  }
  elements.push_back(std::move(element));
  const auto children = tree.children(id);
  if (!children) return false;
  for (const auto& child : *children) {
    if (!child || !walk(tree, *child, depth + 1, elements, clickable)) return false;
  }
  return true;
}

// Whether an element's frame can matter: only a control with one of the
// texts that validate a family, or with "leave", is ever asked for its size.
bool frame_can_matter(const UiaElement& e) {
  for (const auto& family : kFamilyTexts) {
    if (some_text_in(e, family.validation)) return true;
  }
  return some_text_in(e, kLeave);
}

// Walks the tree and reads the live extents of the buttons and menu items
// whose frame can matter: each read is a round trip to the window's program,
// and a page may hold thousands of buttons.
bool read_tree(AccessibleTree& tree, std::vector<UiaElement>& elements) {
  std::vector<std::pair<size_t, AccessibleId>> clickable;
  const bool complete = walk(tree, tree.root(), 0, elements, clickable);
  std::erase_if(clickable, [&](const auto& c) { return !frame_can_matter(elements[c.first]); });
  if (clickable.empty()) return complete;
  std::vector<AccessibleId> ids;
  ids.reserve(clickable.size());
  for (const auto& [index, id] : clickable) ids.push_back(id);
  const auto extents = tree.extents(ids);
  for (size_t i = 0; i < clickable.size() && i < extents.size(); ++i) {
    if (!extents[i]) continue;
    UiaElement& e = elements[clickable[i].first];
    e.has_frame = true;
    e.width = extents[i]->width;
    e.height = extents[i]->height;
  }
  return complete;
}

}  // namespace

bool walk_automation_tree(AccessibleTree& tree, AccessibleId id, int depth,
                          std::vector<UiaElement>& elements) {
  std::vector<std::pair<size_t, AccessibleId>> clickable;
  return walk(tree, id, depth, elements, clickable);
}

std::vector<std::string> control_texts(const UiaElement& element) {
  std::vector<std::string> texts;
  if (element.name) texts.push_back(*element.name);
  if (element.help_text) texts.push_back(*element.help_text);
  return texts;
}

bool is_validating_control(MeetingFamily family, const UiaElement& element) {
  return is_visible_clickable(element) && some_text_in(element, validation_texts(family));
}

std::vector<MeetingFamily> title_meeting_families(std::string_view title) {
  const std::string t = ascii_lower(title);
  const auto has = [&](std::string_view part) { return t.find(part) != std::string::npos; };
  std::vector<MeetingFamily> out;
  if (has("google meet") || is_meet_code_title(t)) out.push_back(MeetingFamily::GoogleMeet);
  if (has("microsoft teams") || has("teams meeting")) out.push_back(MeetingFamily::MicrosoftTeams);
  if (has("zoom meeting")) out.push_back(MeetingFamily::Zoom);
  if (has("huddle") && has("slack")) out.push_back(MeetingFamily::Slack);
  if (has("discord") && (has("voice") || has("call"))) out.push_back(MeetingFamily::Discord);
  if (has("cisco webex") || (has("webex") && has("meeting"))) out.push_back(MeetingFamily::Webex);
  return out;
}

bool is_meet_code_title(std::string_view lower_title) {
  constexpr std::string_view kPrefix = "meet - ";
  if (!lower_title.starts_with(kPrefix)) return false;
  std::string_view rest = lower_title.substr(kPrefix.size());
  if (const auto end = rest.find(" - "); end != std::string_view::npos) rest = rest.substr(0, end);
  const std::string code = unicode_trim(rest);
  if (!std::all_of(code.begin(), code.end(),
                   [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; })) {
    return false;
  }
  std::vector<size_t> parts;
  size_t start = 0;
  for (;;) {
    const size_t dash = code.find('-', start);
    parts.push_back((dash == std::string::npos ? code.size() : dash) - start);
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  return parts == std::vector<size_t>{3, 4, 3};
}

bool is_sharing_text(std::string_view raw) {
  const std::string lower = unicode_lower(unicode_trim(raw));
  constexpr std::string_view kRightQuote = "\xE2\x80\x99";
  std::string text;
  text.reserve(lower.size());
  for (size_t i = 0; i < lower.size(); ++i) {
    if (std::string_view(lower).substr(i, kRightQuote.size()) == kRightQuote) {
      text += '\'';
      i += kRightQuote.size() - 1;
    } else {
      text += lower[i];
    }
  }
  constexpr std::string_view kSelected = ", selected";
  if (text.ends_with(kSelected)) text.resize(text.size() - kSelected.size());
  if (text.empty() || text.size() > 160) return false;
  if (starts_with_any(text, {"you are ", "you're ", "stop ", "share ", "present "}) &&
      !starts_with_any(text, {"you are viewing", "you're viewing"})) {
    return false;
  }
  const auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
  return has(" is presenting") || has(" is sharing") || has(" is screen sharing") ||
         text.ends_with("(presentation)") || (has("viewing") && has("'s screen")) ||
         text.ends_with("'s screen");
}

std::optional<MeetingWindow> snapshot_meeting_window(WindowHandle window, uint32_t pid,
                                                     const std::vector<RunningApp>& running,
                                                     WindowCapture& windows,
                                                     AccessibilityBus& bus) {
  const auto app = std::find_if(running.begin(), running.end(),
                                [&](const RunningApp& r) { return uint32_t(r.pid) == pid; });
  if (app == running.end()) return std::nullopt;
  std::optional<std::string> title;
  if (auto t = windows.window_title(window); t && !t->empty()) title = std::move(*t);
  auto tree = bus.window_tree(pid, window, title);
  if (!tree) return std::nullopt;

  std::vector<UiaElement> elements;
  const bool complete = read_tree(*tree, elements);

  MeetingWindow out;
  out.app_id = app->app_id;
  out.app_name = app->process_name;
  out.pid = uint32_t(app->pid);
  out.accessible = true;
  const bool browser = is_browser_bundle(app->app_id);
  out.family = browser ? browser_family(title, elements) : family_of_app(app->app_id);
  out.validated = complete && out.family != MeetingFamily::Web &&
                  std::any_of(elements.begin(), elements.end(), [&](const UiaElement& e) {
                    return is_validating_control(out.family, e);
                  });
  if (!out.validated) {
    if (!complete) out.notes.emplace_back(kNoteIncomplete);
    out.notes.emplace_back(kNoteNotValidated);
  } else {
    out.window_title = title;
    for (const auto& e : elements) {
      const auto texts = control_texts(e);
      if (std::any_of(texts.begin(), texts.end(), is_sharing_text)) {
        out.sharing = true;
        break;
      }
    }
  }
  out.kind = browser                            ? MeetingWindowKind::Browser
             : out.family == MeetingFamily::Web ? MeetingWindowKind::Other
                                                : MeetingWindowKind::MeetingApp;
  return out;
}

namespace {

class Scanner final : public MeetingWindowScanner {
 public:
  Scanner(std::shared_ptr<ProcessList> processes, std::shared_ptr<WindowCapture> windows,
          AccessibilityBusOpener open_bus)
      : processes_(std::move(processes)),
        windows_(std::move(windows)),
        open_bus_(std::move(open_bus)) {}

  std::vector<MeetingWindow> scan_meeting_windows() override {
    const std::vector<RunningApp> running = running_meeting_apps(*processes_);
    auto bus = open_bus_();
    if (!bus) return {};
    std::set<uint32_t> pids;
    for (const auto& r : running) {
      if (r.pid >= 0) pids.insert(uint32_t(r.pid));
    }
    auto listed = windows_->list_windows();
    if (!listed) return {};
    std::vector<std::pair<WindowHandle, uint32_t>> entries;
    for (WindowHandle w : *listed) {
      if (pids.empty()) break;
      if (auto pid = windows_->window_pid(w); pid && pids.contains(*pid)) {
        entries.emplace_back(w, *pid);
      }
    }
    std::sort(entries.begin(), entries.end());
    std::vector<MeetingWindow> out;
    for (const auto& [window, pid] : entries) {
      if (auto record = snapshot_meeting_window(window, pid, running, *windows_, *bus)) {
        out.push_back(std::move(*record));
      }
    }
    return out;
  }

 private:
  std::shared_ptr<ProcessList> processes_;
  std::shared_ptr<WindowCapture> windows_;
  AccessibilityBusOpener open_bus_;
};

}  // namespace

std::unique_ptr<MeetingWindowScanner> meeting_window_scanner(std::shared_ptr<ProcessList> processes,
                                                             std::shared_ptr<WindowCapture> windows,
                                                             AccessibilityBusOpener open_bus) {
  return std::make_unique<Scanner>(std::move(processes), std::move(windows), std::move(open_bus));
}

}  // namespace velmor::detect
