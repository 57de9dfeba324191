/*
 * Checks the table of interface texts, the lookup in it and the choice of language that feeds the
 * lookup. The table is tested in two ways: by rules that hold for every row, and against a list of
 * fixed wordings. Language tags are then followed from the stored setting or the locale variables
 * through current_language to ui_text. The environment is passed in as a value, so the machine's
 * own locale has no influence.
 */
#include "app/ui_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "app/state.hpp"

namespace velmor::app {
namespace {

// Every "{name}" in the text.
std::multiset<std::string> placeholders(std::string_view text) {
  // A multiset, so that a translation using a placeholder twice differs from one using it once,
  // while their order in the sentence may change.
  std::multiset<std::string> out;
  // The search resumes one character after the opening brace, not after the closing one, so a
  // rejected pair can't hide a real placeholder inside it. In "{{n}" the first try reads the name
  // "{n" and rejects it; the second starts at index 1 and finds "{n}".
  for (size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    size_t close = text.find('}', open);
    // With no closing brace after this point, no later opening brace can be matched either.
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(open + 1, close - open - 1);
    // The emptiness check is needed because all_of holds for an empty range, so "{}" would count.
    // Names with capitals, digits or spaces are not treated as placeholders.
    if (!name.empty() &&
        std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      out.insert(std::string(text.substr(open, close - open + 1)));
    }
  }
  return out;
}

// Column 0 is English and serves as the reference for the others. A placeholder lost or misspelled
// in a translation would leave a value out of the finished sentence, so the sets must match
// exactly.
TEST(UiTextTable, EveryRowIsTranslatedWithTheSamePlaceholders) {
  const auto& table = ui_text_table();
  std::set<std::string_view> keys;
  for (const auto& row : table) {
    EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key " << row.key;
    for (size_t lang = 0; lang < kUiLanguages.size(); ++lang) {
      EXPECT_FALSE(row.texts[lang].empty()) << row.key << " " << kUiLanguages[lang];
      EXPECT_EQ(placeholders(row.texts[lang]), placeholders(row.texts[0]))
          << row.key << " " << kUiLanguages[lang];
      // A text equal to the English one is taken as untranslated. "card_ok" is exempt because
      // Vietnamese and Japanese use "OK" too.
      if (lang > 0 && row.key != "card_ok") {
        EXPECT_NE(row.texts[lang], row.texts[0])
            << row.key << " left in English for " << kUiLanguages[lang];
      }
    }
  }
  // Adding or removing a text means changing this number and the list in the next test together.
  EXPECT_EQ(keys.size(), 55u);
}

// Every key in every language: the English text of each of the 55 keys, and
// the translations that are fixed word for word (the others need only exist,
// above).
TEST(UiTextTable, FixedTextsStandAsGiven) {
  struct Row {
    const char* key;
    const char* en;
    // The four texts follow the order of kUiLanguages after English; a row without them has just
    // its English text compared.
    std::optional<std::array<const char*, 4>> vi_ja_ko_zh = std::nullopt;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"record", "Take notes"},
      {"open", "Open Velmor"},
      {"stop", "Stop taking notes"},
      {"recording", "Taking notes"},
      {"upcoming", "Upcoming"},
      {"connect_calendar", "Connect a calendar…"},
      {"show_logs", "Show Log Files…"},
      {"settings", "Settings…"},
      {"quit", "Quit Velmor", {{"Thoát Velmor", "Velmor を終了", "Velmor 종료", "退出 Velmor"}}},
      {"summary_ready", "Summary ready"},
      {"bot_going", "Velmor bot joining"},
      {"in", "in {t}", {{"sau {t}", "あと {t}", "{t} 후", "{t}后"}}},
      {"left", "{t} left"},
      {"mins", "{n} min"},
      {"hours_mins", "{h} h {m} min"},
      {"update_checking", "Checking for updates…"},
      {"update_latest", "Velmor is up to date", {{"Velmor đã là phiên bản mới nhất", "Velmor は最新です", "Velmor가 최신 버전입니다", "Velmor 已是最新版本"}}},
      {"update_failed", "Could not check for updates"},
      {"update_installing", "Installing the update…"},
      {"download_done", "Downloaded", {{"Đã tải xuống", "ダウンロードしました", "다운로드했습니다", "已下载"}}},
      {"download_failed", "Download failed", {{"Tải xuống thất bại", "ダウンロードに失敗しました", "다운로드에 실패했습니다", "下载失败"}}},
      {"card_soon", "{title} starts in {n} min", {{"{title} bắt đầu sau {n} phút", "{title}が{n}分後に始まります", "{n}분 후 {title} 시작", "{title} 将在 {n} 分钟后开始"}}},
      {"card_soonBody", "Join on {app}. Notes auto-start."},
      {"card_soonBodyNoApp", "Notes auto-start when call begins."},
      {"card_join", "Join"},
      {"card_prepare", "Prepare"},
      {"card_start", "{app} meeting started", {{"Cuộc họp trên {app} đã bắt đầu", "{app}のメモを作成しますか？", "{app} 노트를 작성할까요?", "记录 {app} 笔记？"}}},
      {"card_startT", "{title} has started"},
      {"card_body", "Take notes from your mic and the call?"},
      {"card_go", "Take notes"},
      {"card_bodyAccess", "Take notes now. Allow access so Velmor can identify the meeting and send the Velmor bot."},
      {"card_askAccess", "Allow access"},
      {"card_sendBot", "Send Velmor bot"},
      {"card_sendBotTip", "so you can leave the call"},
      {"card_end", "Has the meeting ended?"},
      {"card_endBody", "{app} stopped mic; stopping in {n}s."},
      {"card_endBodyNoApp", "Call went quiet; stopping in {n}s."},
      {"card_finish", "Finish now"},
      {"card_upd", "Velmor {version} is ready"},
      {"card_updBody", "App will restart. Notes are safe."},
      {"card_updGo", "Update", {{"Cập nhật", "更新", "업데이트", "更新"}}},
      {"card_updLatest", "Velmor is up to date", {{"Velmor đã là bản mới nhất", "Velmorは最新です", "Velmor가 최신 버전입니다", "Velmor 已是最新版本"}}},
      {"card_updLatestBody", "You are on the latest version, {version}."},
      {"card_updFailed", "Update check failed"},
      {"card_updFailedBody", "Check your connection and try again."},
      {"card_ok", "OK", {{"OK", "OK", "확인", "确定"}}},
      {"reload", "Reload Page"},
      {"back", "Back"},
      {"forward", "Forward"},
      {"permissions", "Permissions…"},
      {"update_check", "Check for updates…"},
      {"update_to", "Update to {v} and restart"},
      {"card_later", "Not now"},
      {"card_keep", "keep taking notes"},
      {"card_updLater", "Not now"},
  };
  // clang-format on
  ASSERT_EQ(rows.size(), ui_text_table().size());
  // Equal sizes alone don't prove that every key is listed: with "record" twice and "open" missing
  // there would still be 55 rows. The set drops the repetition, and the last loop then reports
  // "open".
  std::set<std::string_view> listed;
  for (const auto& row : rows) {
    listed.insert(row.key);
    EXPECT_EQ(ui_text("en", row.key), row.en) << row.key;
    if (!row.vi_ja_ko_zh) continue;
    for (size_t i = 0; i < 4; ++i) {
      // Index 0 of kUiLanguages is English, hence the shift by one: i = 0 is Vietnamese and i = 3
      // is Chinese.
      EXPECT_EQ(ui_text(kUiLanguages[i + 1], row.key), (*row.vi_ja_ko_zh)[i])
          << row.key << " " << kUiLanguages[i + 1];
    }
  }
  for (const auto& row : ui_text_table()) EXPECT_TRUE(listed.count(row.key)) << row.key;
}

// A tag matches when its two lower-case letters are followed by the end, "-" or "_". So "zh-" and
// "vi_" count although nothing follows the separator, "zho" fails on its third letter, and "ZH"
// fails because case matters here. Whatever doesn't match becomes English.
TEST(UiText, NormalizeLanguageKeepsOnlyTheFourPrefixes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh-CN", "zh"}, {"zh_TW", "zh"}, {"ko", "ko"},    {"ja-JP", "ja"}, {"vi-VN", "vi"},
      {"zh-", "zh"},   {"ZH", "en"},    {"Zh-cn", "en"}, {"zho", "en"},   {"z-h", "en"},
      {"-zh", "en"},   {"en-US", "en"}, {"fr", "en"},    {"", "en"},      {"vi_", "vi"},
  };
  for (const auto& [tag, expected] : cases) EXPECT_EQ(normalize_language(tag), expected) << tag;
}

// The lookup normalizes the language itself, so callers may pass a full tag such as "ko-KR". Keys
// are compared with case: "Quit" does not find "quit".
TEST(UiText, LookupByLanguageAndKey) {
  EXPECT_EQ(ui_text("ko-KR", "record"), "노트 작성");
  EXPECT_EQ(ui_text("pt-BR", "record"), "Take notes");
  EXPECT_EQ(ui_text("", "record"), "Take notes");
  EXPECT_EQ(ui_text("en", "Quit"), "");
  EXPECT_EQ(ui_text("ja", "no_such_key"), "");
}

TEST(CurrentLanguage, StoredSettingIsReturnedAsIs) {
  AppState state;
  state.settings.lock()->lang = "fr";
  auto env = system::fixed_environment({{"LANG", "ko_KR.UTF-8"}});
  // The stored setting wins over LANG and comes back without normalization, even though there are
  // no French texts. The fallback to English happens later, inside ui_text.
  EXPECT_EQ(current_language(state, env), "fr");
  EXPECT_EQ(ui_text(current_language(state, env), "quit"), "Quit Velmor");
  // With no stored setting the environment decides, and "ko_KR.UTF-8" is reduced to "ko".
  state.settings.lock()->lang.reset();
  EXPECT_EQ(current_language(state, env), "ko");
}

TEST(CurrentLanguage, FollowsTheLocaleVariables) {
  using Env = std::map<std::string, std::string, std::less<>>;
  // LC_ALL outranks LC_MESSAGES, which outranks LANG. LANGUAGE is a colon-separated list tried
  // before them, but it is ignored when the locale is "C". Entries that can't be used are passed
  // over: in ":\xff:ko" the first two are, leaving "ko". Codeset and modifier are cut off, and
  // unlike in normalize_language case does not matter, so "ZH_cn.UTF-8" gives "zh".
  const std::vector<std::pair<Env, std::string>> cases = {
      {{}, "en"},
      {{{"LANG", "C"}}, "en"},
      {{{"LANG", "ja_JP.UTF-8"}}, "ja"},
      {{{"LANG", "zh.UTF-8"}}, "zh"},
      {{{"LANG", "vi_VN@latin"}}, "vi"},
      {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "ko_KR.UTF-8"}}, "ko"},
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "ko_KR"}, {"LC_ALL", "vi_VN"}}, "vi"},
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", ""}}, "ja"},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_TW:en"}}, "zh"},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ":\xff:ko"}}, "ko"},
      {{{"LANG", "C"}, {"LANGUAGE", "zh_TW"}}, "en"},
      {{{"LANG", "ZH_cn.UTF-8"}}, "zh"},
      {{{"LANG", "Zh-Hant-TW"}}, "zh"},
      {{{"LANG", "fr_FR.UTF-8"}}, "en"},
  };
  // One state serves all cases: its language setting is never stored here, so each result comes
  // from the variables alone.
  AppState state;
  for (const auto& [vars, expected] : cases) {
    // The cases have no names, so a failure prints the variables it was run with.
    std::string shown;
    for (const auto& [k, v] : vars) shown += k + "=" + v + " ";
    EXPECT_EQ(current_language(state, system::fixed_environment(vars)), expected) << shown;
  }
}

TEST(CurrentLanguage, PoisonedSettingsLockIsAFatalStop) {
  AppState state;
  state.settings.poison();
  // An empty environment by itself would give "en", so the throw shows that a poisoned setting is
  // not quietly replaced by the default language.
  EXPECT_THROW(current_language(state, system::fixed_environment({})), PanicError);
}

}  // namespace
}  // namespace velmor::app
