/*
 * Turns a text key and a language tag into one of five translations, and works out which language
 * to use. ui_text maps the tag to a table column through normalize_language, then looks the key up
 * in the static table. current_language takes the saved setting first and otherwise asks
 * locale_language, which reads the locale variables through the given lookup and reduces them to a
 * supported code. A language that is not recognised ends as English.
 */
#include "app/ui_text.hpp"

#include <glib.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <vector>

#include "app/state.hpp"

namespace velmor::app {

namespace {

// clang-format off
constexpr std::array<UiTextRow, 55> kTable{{
  // key                    en, vi, ja, ko, zh
  {"record", {"Take notes", "Ghi chú", "メモを取る", "노트 작성", "记笔记"}},
  {"open", {"Open Velmor", "Mở Velmor", "Velmor を開く", "Velmor 열기", "打开 Velmor"}},
  {"stop", {"Stop taking notes", "Dừng ghi chú", "メモを停止", "노트 작성 중지", "停止记笔记"}},
  {"recording", {"Taking notes", "Đang ghi chú", "メモを作成中", "노트 작성 중", "正在记笔记"}},
  {"upcoming", {"Upcoming", "Sắp diễn ra", "今後の予定", "예정된 일정", "即将开始"}},
  {"connect_calendar", {"Connect a calendar…", "Kết nối lịch…", "カレンダーを接続…", "캘린더 연결…", "连接日历…"}},
  {"show_logs", {"Show Log Files…", "Xem tệp nhật ký…", "ログファイルを表示…", "로그 파일 보기…", "显示日志文件…"}},
  {"settings", {"Settings…", "Cài đặt…", "設定…", "설정…", "设置…"}},
  {"quit", {"Quit Velmor", "Thoát Velmor", "Velmor を終了", "Velmor 종료", "退出 Velmor"}},
  {"summary_ready", {"Summary ready", "Đã có bản tóm tắt", "要約ができました", "요약 준비 완료", "摘要已就绪"}},
  {"bot_going", {"Velmor bot joining", "Bot Velmor sẽ tham gia", "Velmor ボットが参加します", "Velmor 봇 참가 예정", "Velmor 机器人将加入"}},
  {"in", {"in {t}", "sau {t}", "あと {t}", "{t} 후", "{t}后"}},
  {"left", {"{t} left", "còn {t}", "残り {t}", "{t} 남음", "剩余 {t}"}},
  {"mins", {"{n} min", "{n} phút", "{n}分", "{n}분", "{n} 分钟"}},
  {"hours_mins", {"{h} h {m} min", "{h} giờ {m} phút", "{h}時間{m}分", "{h}시간 {m}분", "{h} 小时 {m} 分钟"}},
  {"update_checking", {"Checking for updates…", "Đang kiểm tra cập nhật…", "アップデートを確認中…", "업데이트 확인 중…", "正在检查更新…"}},
  {"update_latest", {"Velmor is up to date", "Velmor đã là phiên bản mới nhất", "Velmor は最新です", "Velmor가 최신 버전입니다", "Velmor 已是最新版本"}},
  {"update_failed", {"Could not check for updates", "Không thể kiểm tra cập nhật", "アップデートを確認できませんでした", "업데이트를 확인할 수 없습니다", "无法检查更新"}},
  {"update_installing", {"Installing the update…", "Đang cài đặt bản cập nhật…", "アップデートをインストール中…", "업데이트 설치 중…", "正在安装更新…"}},
  {"download_done", {"Downloaded", "Đã tải xuống", "ダウンロードしました", "다운로드했습니다", "已下载"}},
  {"download_failed", {"Download failed", "Tải xuống thất bại", "ダウンロードに失敗しました", "다운로드에 실패했습니다", "下载失败"}},
  {"card_soon", {"{title} starts in {n} min", "{title} bắt đầu sau {n} phút", "{title}が{n}分後に始まります", "{n}분 후 {title} 시작", "{title} 将在 {n} 分钟后开始"}},
  {"card_soonBody", {"Join on {app}. Notes auto-start.", "Tham gia trên {app}. Ghi chú tự động bắt đầu.", "{app}で参加。メモは自動開始。", "{app}에서 참가하세요. 노트는 자동으로 시작됩니다.", "在 {app} 上加入。笔记将自动开始。"}},
  {"card_soonBodyNoApp", {"Notes auto-start when call begins.", "Ghi chú tự động bắt đầu khi cuộc gọi bắt đầu.", "通話が始まるとメモを自動開始。", "통화가 시작되면 노트가 자동으로 시작됩니다.", "通话开始时自动记笔记。"}},
  {"card_join", {"Join", "Tham gia", "参加", "참가", "加入"}},
  {"card_prepare", {"Prepare", "Chuẩn bị", "準備", "준비", "准备"}},
  {"card_start", {"{app} meeting started", "Cuộc họp trên {app} đã bắt đầu", "{app}のメモを作成しますか？", "{app} 노트를 작성할까요?", "记录 {app} 笔记？"}},
  {"card_startT", {"{title} has started", "{title} đã bắt đầu", "{title}が始まりました", "{title} 시작됨", "{title} 已开始"}},
  {"card_body", {"Take notes from your mic and the call?", "Ghi chú từ micrô và cuộc gọi?", "マイクと通話からメモを取りますか？", "마이크와 통화로 노트를 작성할까요?", "根据麦克风和通话记笔记？"}},
  {"card_go", {"Take notes", "Ghi chú", "メモを取る", "노트 작성", "记笔记"}},
  {"card_bodyAccess", {"Take notes now. Allow access so Velmor can identify the meeting and send the Velmor bot.", "Ghi chú ngay. Cho phép truy cập để Velmor nhận ra cuộc họp và gửi bot Velmor.", "今すぐメモを取れます。アクセスを許可すると、Velmor が会議を特定して Velmor ボットを送れます。", "지금 노트를 작성하세요. 접근을 허용하면 Velmor가 회의를 파악하고 Velmor 봇을 보낼 수 있습니다.", "立即记笔记。允许访问后，Velmor 可识别会议并派出 Velmor 机器人。"}},
  {"card_askAccess", {"Allow access", "Cho phép truy cập", "アクセスを許可", "접근 허용", "允许访问"}},
  {"card_sendBot", {"Send Velmor bot", "Gửi bot Velmor", "Velmor ボットを送る", "Velmor 봇 보내기", "派出 Velmor 机器人"}},
  {"card_sendBotTip", {"so you can leave the call", "để bạn có thể rời cuộc gọi", "通話から抜けられます", "통화에서 나가도 됩니다", "这样你可以离开通话"}},
  {"card_end", {"Has the meeting ended?", "Cuộc họp đã kết thúc chưa?", "会議は終わりましたか？", "회의가 끝났나요?", "会议结束了吗？"}},
  {"card_endBody", {"{app} stopped mic; stopping in {n}s.", "{app} đã tắt micrô; dừng sau {n} giây.", "{app}がマイク停止。{n}秒後に終了。", "{app}에서 마이크를 껐습니다. {n}초 후 중지합니다.", "{app} 已停用麦克风，{n} 秒后停止。"}},
  {"card_endBodyNoApp", {"Call went quiet; stopping in {n}s.", "Cuộc gọi đã im lặng; dừng sau {n} giây.", "通話が静かです。{n}秒後に終了。", "통화가 조용해졌습니다. {n}초 후 중지합니다.", "通话已安静，{n} 秒后停止。"}},
  {"card_finish", {"Finish now", "Kết thúc ngay", "今すぐ終了", "지금 종료", "立即结束"}},
  {"card_upd", {"Velmor {version} is ready", "Velmor {version} đã sẵn sàng", "Velmor {version} の準備完了", "Velmor {version} 준비 완료", "Velmor {version} 已就绪"}},
  {"card_updBody", {"App will restart. Notes are safe.", "Ứng dụng sẽ khởi động lại. Ghi chú vẫn an toàn.", "再起動します。メモは失われません。", "앱이 다시 시작됩니다. 노트는 안전합니다.", "应用将重启，笔记不会丢失。"}},
  {"card_updGo", {"Update", "Cập nhật", "更新", "업데이트", "更新"}},
  {"card_updLatest", {"Velmor is up to date", "Velmor đã là bản mới nhất", "Velmorは最新です", "Velmor가 최신 버전입니다", "Velmor 已是最新版本"}},
  {"card_updLatestBody", {"You are on the latest version, {version}.", "Bạn đang dùng phiên bản mới nhất, {version}.", "最新バージョン {version} をお使いです。", "최신 버전 {version}을 사용 중입니다.", "你使用的是最新版本 {version}。"}},
  {"card_updFailed", {"Update check failed", "Kiểm tra cập nhật thất bại", "更新の確認に失敗しました", "업데이트 확인 실패", "检查更新失败"}},
  {"card_updFailedBody", {"Check your connection and try again.", "Hãy kiểm tra kết nối và thử lại.", "接続を確認して再度お試しください。", "연결을 확인하고 다시 시도하세요.", "请检查网络连接后重试。"}},
  {"card_ok", {"OK", "OK", "OK", "확인", "确定"}},
  {"reload", {"Reload Page", "Tải lại trang", "ページを再読み込み", "페이지 새로고침", "重新加载页面"}},
  {"back", {"Back", "Quay lại", "戻る", "뒤로", "后退"}},
  {"forward", {"Forward", "Tiến tới", "進む", "앞으로", "前进"}},
  {"permissions", {"Permissions…", "Quyền truy cập…", "アクセス許可…", "권한…", "权限…"}},
  {"update_check", {"Check for updates…", "Kiểm tra cập nhật…", "アップデートを確認…", "업데이트 확인…", "检查更新…"}},
  {"update_to", {"Update to {v} and restart", "Cập nhật lên {v} và khởi động lại", "{v} に更新して再起動", "{v}(으)로 업데이트 후 다시 시작", "更新到 {v} 并重启"}},
  {"card_later", {"Not now", "Để sau", "後で", "나중에", "以后再说"}},
  {"card_keep", {"keep taking notes", "tiếp tục ghi chú", "メモを続ける", "노트 계속 작성", "继续记笔记"}},
  {"card_updLater", {"Not now", "Để sau", "後で", "나중에", "以后再说"}},
}};
// clang-format on

size_t language_column(std::string_view lang) {
  // The position in kUiLanguages doubles as the index into a row's texts, so that list and the
  // table's columns must keep the same order: en, vi, ja, ko, zh. Column 0 serves as the fallback.
  std::string code = normalize_language(lang);
  for (size_t i = 0; i < kUiLanguages.size(); ++i) {
    if (kUiLanguages[i] == code) return i;
  }
  return 0;
}

// Full Unicode lower-casing; nullopt for text that is not valid UTF-8.
std::optional<std::string> lower_utf8(std::string_view text) {
  // Invalid bytes are refused up front, because ICU's fromUTF8 does not report them but puts
  // replacement characters in their place. The length is passed along since a string_view need not
  // end in a null byte.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// "zh_TW.UTF-8@latin" → "zh_TW".
std::string_view strip_codeset(std::string_view locale) {
  return locale.substr(0, locale.find_first_of(".@"));
}

}  // namespace

const std::array<UiTextRow, 55>& ui_text_table() {
  return kTable;
}

std::string_view ui_text(std::string_view lang, std::string_view key) {
  size_t column = language_column(lang);
  for (const auto& row : kTable) {
    // The search is linear and the first matching row wins, so a second row with the same key
    // would never be reached. The returned view points into static storage and stays valid after
    // the call.
    if (row.key == key) return row.texts[column];
  }
  // An unknown key is no error: the caller gets an empty view, which shows as blank text.
  return {};
}

std::string normalize_language(std::string_view tag) {
  // Everything up to the first hyphen or underscore counts, so zh-TW and zh_CN both become zh. The
  // comparison is case-sensitive; locale_language therefore lower-cases names before coming here,
  // while an upper-case VI passed directly would yield en.
  std::string_view prefix = tag.substr(0, tag.find_first_of("-_"));
  if (prefix == "vi" || prefix == "ja" || prefix == "ko" || prefix == "zh") {
    return std::string(prefix);
  }
  return "en";
}

std::string locale_language(const system::EnvLookup& env) {
  auto first_set =
      [&](std::initializer_list<std::string_view> names) -> std::optional<std::string> {
    for (auto name : names) {
      // A variable set to an empty string is passed over like an unset one.
      if (auto v = env(name); v && !v->empty()) return v;
    }
    return std::nullopt;
  };
  // The order matters: LC_ALL overrides LC_MESSAGES, which overrides LANG, as POSIX ranks them.
  std::optional<std::string> locale = first_set({"LC_ALL", "LC_MESSAGES", "LANG"});
  // No locale at all is treated like C, so LANGUAGE is then ignored as well and the result is en.
  bool c_locale = !locale || *locale == "C" || *locale == "POSIX";

  // As gettext does: the LANGUAGE list takes precedence, except in the C locale.
  std::vector<std::string> names;
  if (auto list = env("LANGUAGE"); list && !c_locale) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      // Takes one colon-separated entry per turn: vi:ja gives vi, then ja. A trailing colon adds
      // nothing, while a leading or doubled one adds an empty name that the loop below skips.
      size_t colon = rest.find(':');
      names.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  // Added last, so the ordinary locale is used only when LANGUAGE gave no usable name.
  if (locale) names.push_back(*locale);

  for (const auto& name : names) {
    if (name.empty()) continue;
    // The first non-empty name that is valid UTF-8 settles the result. JA_JP.UTF-8 loses its
    // codeset, becomes ja_jp and ends as ja; an invalid name is skipped in favour of the next.
    if (auto lowered = lower_utf8(strip_codeset(name))) return normalize_language(*lowered);
  }
  return normalize_language("");
}

std::string current_language(AppState& state, const system::EnvLookup& env) {
  // The guard lasts until the function returns, so the setting cannot change between the test and
  // the copy. A saved language is returned as stored; ui_text normalises it when looking up.
  auto settings = lock_part(state.settings, "settings");
  if (settings->lang) return *settings->lang;
  return locale_language(env);
}

}  // namespace velmor::app
