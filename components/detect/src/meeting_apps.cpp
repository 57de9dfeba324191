#include "detect/meeting_apps.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "detect/installed_apps.hpp"
#include "system/url.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace velmor::detect {

namespace {

constexpr size_t kMaxTitleCodePoints = 80;

// Removed in this order, each as often as it ends the title.
constexpr std::string_view kBrowserSuffixes[] = {
    " - Google Chrome",
    " \u2014 Google Chrome",
    " - Microsoft Edge",
};
// At most one of them, the first that matches, case-sensitively.
constexpr std::string_view kMeetPrefixes[] = {"Meet - ", "Meet \u2013 "};
constexpr std::string_view kGenericTitles[] = {
    "zoom", "meet", "teams", "webex", "meeting", "google meet", "zoom meeting", "microsoft teams",
};

constexpr std::string_view kMeetHost = "meet.google.com";
constexpr std::string_view kZoomDomain = "zoom.us";
constexpr std::string_view kTeamsHosts[] = {"teams.microsoft.com", "teams.live.com"};
constexpr size_t kMinZoomMeetingIdDigits = 9;

// Three, four and three lower-case ASCII letters joined by hyphens.
bool is_meet_code(std::string_view text) {
  if (text.size() != 12) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 3 || i == 8;
    if (hyphen ? text[i] != '-' : !(text[i] >= 'a' && text[i] <= 'z')) return false;
  }
  return true;
}

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first `n` code points of valid UTF-8 text.
std::string first_code_points(const std::string& text, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && seen++ == n) return text.substr(0, i);
  }
  return text;
}

std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> zoom_link(const std::string& host,
                                     const std::vector<std::string_view>& segments,
                                     const std::optional<std::string>& query) {
  if (segments.size() < 2) return std::nullopt;
  std::string_view meeting_id;
  if (segments[0] == "j") {
    meeting_id = segments[1];
  } else if (segments[0] == "wc") {
    meeting_id = segments.size() > 2 && segments[1] == "join" ? segments[2] : segments[1];
  } else {
    return std::nullopt;
  }
  if (meeting_id.size() < kMinZoomMeetingIdDigits || !all_ascii_digits(meeting_id)) {
    return std::nullopt;
  }
  return "https://" + host + "/j/" + std::string(meeting_id) + zoom_pwd_suffix(query.value_or(""));
}

}  // namespace

bool is_browser_app(std::string_view id) {
  return std::any_of(BROWSER_APP_IDS.begin(), BROWSER_APP_IDS.end(),
                     [&](std::string_view browser) { return same_app_id(browser, id); });
}

std::optional<std::string> meeting_app_name(const InstalledApp& app,
                                            const std::vector<CustomApp>& custom_apps) {
  for (const auto& row : MEETING_APPS) {
    if (same_app_id(row.id, app.id)) return std::string(row.name);
  }
  if (is_browser_app(app.id)) return app.name.empty() ? app.id : app.name;
  for (const auto& custom : custom_apps) {
    if (same_app_id(custom.id, app.id)) return custom.name;
  }
  return std::nullopt;
}

std::vector<MeetingAppCandidate> list_meeting_app_candidates(
    const std::vector<InstalledApp>& installed, const std::vector<CustomApp>& custom_apps,
    const std::vector<std::string>& recent, std::string_view own_id) {
  // Every test below compares ids by the one rule; its keys let each test be
  // one hash lookup, so a machine with very many desktop entries costs time
  // linear in them (and the sort).
  std::unordered_set<std::string> not_addable = {app_id_key(own_id)};
  for (const auto& row : MEETING_APPS) not_addable.insert(app_id_key(row.id));
  for (std::string_view browser : BROWSER_APP_IDS) not_addable.insert(app_id_key(browser));
  for (const auto& custom : custom_apps) not_addable.insert(app_id_key(custom.id));
  // Where each id first stands in `recent`.
  std::unordered_map<std::string, size_t> recent_positions;
  for (size_t i = 0; i < recent.size(); ++i) recent_positions.try_emplace(app_id_key(recent[i]), i);

  struct Ranked {
    MeetingAppCandidate candidate;
    size_t position;  // past the end of `recent` when it is not there
    std::string lower_name;
  };
  std::vector<Ranked> ranked;
  std::unordered_set<std::string> taken;
  for (const auto& app : installed) {
    if (app.id.empty() || app.name.empty()) continue;
    std::string key = app_id_key(app.id);
    if (not_addable.contains(key)) continue;
    const auto recent_at = recent_positions.find(key);
    const size_t position = recent_at != recent_positions.end() ? recent_at->second : recent.size();
    // The first application of an id is its candidate.
    if (!taken.insert(std::move(key)).second) continue;
    ranked.push_back(
        {{app.id, app.name, position < recent.size()}, position, unicode_lower(app.name)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.position != b.position) return a.position < b.position;
    return a.lower_name < b.lower_name;
  });
  std::vector<MeetingAppCandidate> out;
  out.reserve(ranked.size());
  for (auto& r : ranked) out.push_back(std::move(r.candidate));
  return out;
}

std::vector<MeetingAppCandidate> list_meeting_app_candidates(
    const std::vector<CustomApp>& custom_apps, const std::vector<std::string>& recent,
    std::string_view own_id) {
  return list_meeting_app_candidates(list_installed_apps(), custom_apps, recent, own_id);
}

std::optional<std::string> meeting_title_from_window_title(
    const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  std::string text = unicode_trim(*title);
  for (std::string_view suffix : kBrowserSuffixes) {
    while (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
  }
  text = unicode_trim(text);
  for (std::string_view prefix : kMeetPrefixes) {
    if (text.starts_with(prefix)) {
      text.erase(0, prefix.size());
      break;
    }
  }
  text = unicode_trim(text);
  if (text.empty()) return std::nullopt;
  const std::string folded = ascii_lower(text);
  if (std::find(std::begin(kGenericTitles), std::end(kGenericTitles), folded) !=
      std::end(kGenericTitles)) {
    return std::nullopt;
  }
  if (is_meet_code(text)) return std::nullopt;
  return first_code_points(text, kMaxTitleCodePoints);
}

std::optional<std::string> meeting_link_from_url(std::string_view text) {
  auto url = system::Url::parse(unicode_trim(text));
  if (!url || url->scheme() != "https" || !url->has_host() || url->host().empty()) {
    return std::nullopt;
  }
  const std::string host = ascii_lower(url->host());
  const auto segments = path_segments(url->path());

  if (host == kMeetHost) {
    if (segments.empty() || !is_meet_code(segments[0])) return std::nullopt;
    return "https://" + std::string(kMeetHost) + "/" + std::string(segments[0]);
  }
  if (host == kZoomDomain || host.ends_with("." + std::string(kZoomDomain))) {
    return zoom_link(host, segments, url->query());
  }
  if (std::find(std::begin(kTeamsHosts), std::end(kTeamsHosts), host) != std::end(kTeamsHosts)) {
    const std::string& path = url->path();
    if (path.find("/meetup-join/") == std::string::npos && !path.starts_with("/meet/")) {
      return std::nullopt;
    }
    return url->to_string();
  }
  return std::nullopt;
}

std::string zoom_pwd_suffix(std::string_view query) {
  auto value = system::first_query_value(query, "pwd");
  if (!value) return {};
  // The password came from outside: it goes back into the link encoded,
  // so it can add neither query keys nor a fragment.
  return "?pwd=" + system::form_urlencode(*value);
}

}  // namespace velmor::detect
