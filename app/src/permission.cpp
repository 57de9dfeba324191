#include "app/permission.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/logging.hpp"
#include "linux/process.hpp"
#include "util/log.hpp"
#include "util/result.hpp"

namespace velmor::app {

namespace {

// Splits at runs of Unicode white space; invalid UTF-8 counts as a non-space.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  int32_t i = 0;
  int32_t len = static_cast<int32_t>(text.size());
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, len, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

constexpr PermissionStatus kAllGranted{PermissionState::Granted, PermissionState::Granted,
                                       PermissionState::Granted};

PermissionStatus probe_failed(const std::string& why) {
  log::warn(kLogTargetSystem, "permission_probe_failed", {log::f("error", why)});
  return kAllGranted;
}

}  // namespace

bool has_permission_status_switch(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && argv[i] == kPermissionStatusSwitch) return true;
  }
  return false;
}

std::string_view permission_word(PermissionState state) {
  switch (state) {
    case PermissionState::Granted:
      return "granted";
    case PermissionState::Denied:
      return "denied";
    case PermissionState::NotAsked:
      return "not_asked";
    case PermissionState::Unknown:
      return "unknown";
  }
  return "unknown";
}

PermissionState parse_permission_word(std::string_view word) {
  if (word == "granted") return PermissionState::Granted;
  if (word == "denied") return PermissionState::Denied;
  if (word == "not_asked") return PermissionState::NotAsked;
  return PermissionState::Unknown;
}

PermissionStatus probe_permission_status() {
  // The running image itself, even when the file on disk has since been replaced.
  return probe_permission_status_with({"/proc/self/exe", std::string(kPermissionStatusSwitch)},
                                      kPermissionProbeTimeout);
}

PermissionStatus probe_permission_status_with(const std::vector<std::string>& argv,
                                              std::chrono::milliseconds timeout) {
  if (argv.empty()) return probe_failed("no program to run");
  auto output = run_for_output(argv[0], {argv.begin() + 1, argv.end()}, timeout);
  if (!output) return probe_failed(output.error().text);
  auto words = split_words(*output);
  if (words.size() != 3) {
    return probe_failed("expected three words, got " + std::to_string(words.size()));
  }
  return {parse_permission_word(words[0]), parse_permission_word(words[1]),
          parse_permission_word(words[2])};
}

}  // namespace velmor::app
