// The texts the program draws itself, in five languages, and the choice of
// language.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "system/environment.hpp"

namespace velmor::app {

struct AppState;

// Column order of the table.
inline constexpr std::array<std::string_view, 5> kUiLanguages{"en", "vi", "ja", "ko", "zh"};

struct UiTextRow {
  std::string_view key;
  std::array<std::string_view, 5> texts;  // in kUiLanguages order
};

// The whole table (55 rows).
const std::array<UiTextRow, 55>& ui_text_table();

// The text of `key` in `lang` (any tag; reduced with normalize_language);
// English for an unknown language, the empty text for an unknown key.
// Placeholders such as "{app}" are left for the caller to replace by name.
std::string_view ui_text(std::string_view lang, std::string_view key);

// "vi", "ja", "ko" or "zh" when the part before the first "-" or "_" is exactly
// one of them; "en" otherwise.
std::string normalize_language(std::string_view tag);

// The language of the user's locale: the first entry of LANGUAGE (unless the
// locale is "C"/"POSIX"), else LC_ALL, LC_MESSAGES or LANG, lower-cased and
// reduced with normalize_language; "en" when none is set.
std::string locale_language(const system::EnvLookup& env = system::process_env);

// The UI language now: the setting lang exactly as stored when set, else the
// locale's language.
std::string current_language(AppState& state, const system::EnvLookup& env = system::process_env);

}  // namespace velmor::app
