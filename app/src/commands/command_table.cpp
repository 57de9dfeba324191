/*
 * Describes the page commands as constant data: the name, how the command runs, a window label and
 * the parameters to extract. CommandRegistry::add looks a name up with find_command and keeps the
 * pointer, and run_command later walks the parameters in their listed order before it calls the
 * body. type_word supplies the expected type for the argument errors. The table has static
 * storage, so pointers and spans into it stay valid while the program runs.
 */
#include "app/commands/command_table.hpp"

#include <array>

namespace velmor::app::commands {

namespace {

using K = ParamKind;
using T = ArgType;

// A required argument: a missing key rejects the call before the body runs.
constexpr Param arg(std::string_view key, ArgType type) {
  return {K::PageArgument, key, type, false};
}
// An optional argument: absent or null is stored as monostate. The body must read it with
// optional_string or optional_boolean, because the plain getters panic on monostate.
constexpr Param opt(std::string_view key, ArgType type) {
  return {K::PageArgument, key, type, true};
}
// The page sends a channel as a string reference, which extract_argument turns into a PageChannel.
constexpr Param channel(std::string_view key) {
  return {K::FrameChannel, key, T::String, false};
}
// Only checks that the state is managed. Nothing is stored under this key, so asking the call for
// it as an argument would panic.
constexpr Param state(std::string_view key) {
  return {K::State, key};
}
// Skipped during extraction; the body gets its window from CommandCall::window().
constexpr Param window() {
  return {K::Window, "window"};
}

// Parameter lists, in each command's extraction order.
constexpr std::array<Param, 0> kNone{};
// The order matters, since the first parameter that fails decides the error. Here missing state is
// reported before a bad onFrame channel.
constexpr std::array kAudioStart{window(), state("state"), channel("onFrame"),
                                 opt("micDevice", T::String), opt("echoControl", T::Boolean)};
constexpr std::array kAudioStop{window(), state("state")};
constexpr std::array kVolume{arg("volume", T::Number)};
constexpr std::array kAppState{state("state")};
constexpr std::array kKind{arg("kind", T::String)};
// The value may be any JSON, null included, but its key must be present.
constexpr std::array kSettingsSet{arg("key", T::String), arg("value", T::Any)};
constexpr std::array kSetContext{opt("lang", T::String), opt("lastPath", T::String)};
constexpr std::array kDegraded{arg("degraded", T::Boolean)};
constexpr std::array kNoteId{arg("id", T::String)};
constexpr std::array kNoteReady{arg("id", T::String), arg("title", T::String),
                                arg("path", T::String)};
constexpr std::array kHealthAck{arg("id", T::U64)};
// A Record is read by the decoder registered under the same key, here "events". Renaming the key
// in only one place would pass the raw JSON on.
constexpr std::array kAgenda{arg("events", T::Record), arg("calendars", T::U32)};
constexpr std::array kOnboardingSet{arg("key", T::String), arg("on", T::Boolean)};
constexpr std::array kText{arg("text", T::String)};
constexpr std::array kMessage{arg("message", T::String)};
// The event is required, while a call without appId still reaches the body.
constexpr std::array kSimulate{arg("event", T::String), opt("appId", T::String)};
constexpr std::array kUrl{arg("url", T::String)};
constexpr std::array kCardAnswer{arg("id", T::U64), arg("answer", T::String)};
constexpr std::array kSnapshot{window(), arg("name", T::String)};
constexpr std::array kPinned{arg("pinned", T::Boolean)};
constexpr std::array kStageOpen{arg("key", T::String), arg("url", T::String)};
constexpr std::array kKey{arg("key", T::String)};
constexpr std::array kFeedId{arg("id", T::U32)};
constexpr std::array kIds{arg("ids", T::Strings)};
// Both may be absent, so the body has to handle a call that gives neither.
constexpr std::array kAppAdd{opt("prompt", T::String), opt("id", T::String)};
constexpr std::array kAppId{arg("id", T::String)};
constexpr std::array kReset{arg("reset", T::Boolean)};
// Two records in one command, each with a decoder looked up by its own key. They are read in this
// order, so a faulty agent is reported before faulty files.
constexpr std::array kSkillInstall{arg("agent", T::Record), arg("mcpUrl", T::String),
                                   arg("apiKey", T::String), arg("files", T::Record)};
constexpr std::array kAgent{arg("agent", T::Record)};

constexpr std::string_view kMain = "main";
constexpr std::string_view kRecorder = "recorder";
constexpr std::string_view kNoWindow = "";

// Change the count together with the rows: too many rows do not compile, but too few do and leave
// blank entries at the end. Loop commands run inside the dispatching call, so a slow body holds up
// the event loop; the other kinds are spawned on the runtime. Only those others may be registered
// with a CallOrder, as CommandRegistry::add panics for a Loop command that has one.
const std::array<CommandSpec, 54> kTable{{
    {"audio_start", Runs::Loop, kMain, kAudioStart},
    {"audio_stop", Runs::Loop, kMain, kAudioStop},
    {"audio_room_volume", Runs::Loop, kMain, kVolume},
    {"audio_room_available", Runs::Loop, kMain, kNone},
    {"audio_room_unheard", Runs::TaskPool, kMain, kAppState},
    {"audio_room_widen", Runs::Loop, kMain, kNone},
    {"audio_devices", Runs::TaskPool, kMain, kNone},
    {"audio_permissions", Runs::TaskPool, kMain, kNone},
    {"audio_request_permission", Runs::TaskPool, kMain, kKind},
    {"desktop_settings_get", Runs::Loop, kMain, kNone},
    {"desktop_settings_set", Runs::Loop, kMain, kSettingsSet},
    {"app_set_context", Runs::Loop, kMain, kSetContext},
    {"app_set_degraded", Runs::Loop, kMain, kDegraded},
    {"app_note_taken", Runs::Loop, kMain, kNoteId},
    {"app_pending_notes", Runs::Loop, kMain, kNone},
    {"app_note_ready", Runs::Loop, kMain, kNoteReady},
    {"app_health_ack", Runs::Loop, kMain, kHealthAck},
    {"app_set_agenda", Runs::Loop, kMain, kAgenda},
    {"onboarding_status", Runs::TaskPool, kMain, kNone},
    {"onboarding_request", Runs::TaskPool, kMain, kKind},
    {"onboarding_open_settings", Runs::Loop, kMain, kKind},
    {"onboarding_set", Runs::Loop, kMain, kOnboardingSet},
    {"onboarding_done", Runs::Loop, kMain, kNone},
    {"app_info", Runs::Loop, kMain, kNone},
    {"app_copy_text", Runs::Loop, kMain, kText},
    {"app_open_backups", Runs::Loop, kMain, kNone},
    {"app_open_focus_settings", Runs::Loop, kMain, kNone},
    {"app_focus_on", Runs::Loop, kMain, kNone},
    {"dev_log", Runs::Loop, kNoWindow, kMessage},
    {"dev_simulate", Runs::Loop, kNoWindow, kSimulate},
    {"dev_deeplink", Runs::Loop, kNoWindow, kUrl},
    {"dev_card_answer", Runs::Loop, kNoWindow, kCardAnswer},
    {"dev_state", Runs::Loop, kNoWindow, kNone},
    {"dev_snapshot", Runs::Task, kNoWindow, kSnapshot},
    {"app_recorder_open", Runs::Task, kMain, kUrl},
    {"app_recorder_close", Runs::Loop, kMain, kNone},
    {"app_recorder_pop_in", Runs::Loop, kRecorder, kNone},
    {"app_recorder_pin", Runs::Loop, kRecorder, kPinned},
    {"app_stage_screens", Runs::Loop, kMain, kNone},
    {"app_stage_open", Runs::Task, kMain, kStageOpen},
    {"app_stage_close", Runs::Loop, kMain, kKey},
    {"app_stage_aside", Runs::Loop, kMain, kKey},
    {"app_stage_windows", Runs::TaskPool, kMain, kNone},
    {"app_stage_feed_start", Runs::Loop, kMain, kFeedId},
    {"app_stage_feed_stop", Runs::Loop, kMain, kNone},
    {"app_meeting_icons", Runs::TaskPool, kMain, kIds},
    {"app_meeting_app_add", Runs::TaskPool, kMain, kAppAdd},
    {"app_meeting_candidates", Runs::TaskPool, kMain, kNone},
    {"app_meeting_app_remove", Runs::Loop, kMain, kAppId},
    {"app_screen_share_capture", Runs::TaskPool, kMain, kReset},
    {"app_screen_share_permission", Runs::Loop, kMain, kNone},
    {"agent_skills_list", Runs::TaskPool, kMain, kNone},
    {"agent_skills_install", Runs::TaskPool, kMain, kSkillInstall},
    {"agent_skills_remove", Runs::TaskPool, kMain, kAgent},
}};

}  // namespace

std::span<const CommandSpec> command_table() {
  return kTable;
}

// Compares the whole name, case included, and returns the first match. An unknown name gives
// nullptr, which CommandRegistry::add treats as a programming error and panics.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& command : kTable) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// The words that follow "expected" in argument errors, so changing one changes the text the page
// receives. A U32 given -1 yields "invalid value: integer `-1`, expected u32".
std::string_view type_word(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "a string";
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::Number:
      return "f32";
    case ArgType::U32:
      return "u32";
    case ArgType::U64:
      return "u64";
    case ArgType::Strings:
      return "a sequence";
    // These two share the general wording after the switch; read_as accepts any JSON for Any, and
    // a Record fails only with its decoder's own text.
    case ArgType::Any:
    case ArgType::Record:
      break;
  }
  return "any value";
}

}  // namespace velmor::app::commands
