/*
 * Hands page calls to the dispatcher without a real page and checks what comes back: the answer,
 * the thread it came from, and how often it came. Most tests fill a small registry, often through
 * a probe body that echoes its extracted arguments, while later ones use the program's own
 * registry with HOME set to a temporary folder. Loop commands can be checked as soon as dispatch
 * returns, but task commands answer from the runtime, so their tests wait on an AnswerLog or turn
 * the event loop. Tests that count answers or started steps first destroy the application, because
 * only then can nothing more arrive. Objects captured by reference in command bodies are declared
 * outside the block that holds the application, so they outlive its tasks.
 */
#include "app/commands/dispatcher.hpp"
#include "app/agent_skills/commands.hpp"
#include "app/commands/registry.hpp"
#include "app/commands/utility_commands.hpp"
#include "app/context/authority.hpp"
#include "app/recovery/note_end.hpp"
#include "app/state.hpp"
#include "dispatcher_support.hpp"
#include "framework/event_loop.hpp"
#include "loop_gaps.hpp"
#include "panic_recorder.hpp"
#include "unit/large_agent_configuration.hpp"
#include "unit/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <latch>
#include <map>
#include <set>

#include "util/late_threads.hpp"
#include "util/panic.hpp"
#include "util/testing/eventually.hpp"

namespace velmor::app::commands {
namespace {

using testing::Answer;
using testing::AnswerLog;
using ::testing::HasSubstr;

// Adds nothing to the fixture; it gives the tests their suite name and brings make_app, call and
// answer_of into reach.
class Dispatcher : public testing::DispatcherFixture {};

// Commands that take the `state` parameter are answered with an error when no AppState is managed,
// so tests whose probes use such commands build their application from this builder.
framework::Builder with_app_state() {
  framework::Builder b;
  b.manage(std::make_shared<AppState>());
  return b;
}

// --- the table ---

TEST_F(Dispatcher, TheTableHoldsTheFiftyFourCommandsOnce) {
  // The counts are literals on purpose: adding, removing or moving a command between loop, task
  // and pool has to be repeated here.
  auto table = command_table();
  ASSERT_EQ(table.size(), 54u);
  std::set<std::string_view> names;
  size_t loop = 0, task = 0, pool = 0;
  for (const auto& command : table) {
    // The set drops repeated names, so its size equals the table's size only if no name occurs
    // twice.
    names.insert(command.name);
    // Each comparison adds 0 or 1. The expected counts 37 + 3 + 14 make 54, so no command may fall
    // outside these three ways of running.
    loop += command.runs == Runs::Loop;
    task += command.runs == Runs::Task;
    pool += command.runs == Runs::TaskPool;
  }
  EXPECT_EQ(names.size(), 54u);
  // audio_devices asks the audio server, and the agent-skill commands read
  // and write the agents' configurations, on the blocking pool, as the other
  // commands that wait on the system do.
  EXPECT_EQ(loop, 37u);
  EXPECT_EQ(task, 3u);
  EXPECT_EQ(pool, 14u);
}

TEST_F(Dispatcher, NamesMatchExactlyOrNotAtAll) {
  // No state is managed here, and app_info still has to be handled at the end, so it must not
  // depend on AppState.
  auto app = make_app();
  auto registry = std::make_shared<CommandRegistry>();
  register_utility_commands(*registry);
  // One log serves the unhandled calls together, so a single check afterwards shows that none of
  // them was answered.
  AnswerLog log;
  // The near misses cover changed case, a space on either side, a shortened name, a lengthened
  // name and a prefixed one, so trimming, case folding or prefix matching in the lookup would show
  // up.
  for (std::string name : {"App_info", "app_info ", " app_info", "app", "app_inf", "APP_INFO",
                           "app_infoo", "plugin:app_info"}) {
    EXPECT_FALSE(call(app.handle(), registry, name, Json::object(), log)) << name;
  }
  // A command of the table whose body is not registered is not handled.
  EXPECT_FALSE(call(app.handle(), registry, "audio_stop", Json::object(), log));
  // This has to stand before the last call, whose own answer goes into the same log.
  EXPECT_TRUE(log.answers().empty());
  // The exact name is handled by the same registry, so the refusals above come from the names and
  // not from an empty registry.
  EXPECT_TRUE(call(app.handle(), registry, "app_info", Json::object(), log));
}

// --- page arguments ---

// Registers `name` with a body that answers what it extracted.
std::shared_ptr<CommandRegistry> probe(const std::string& name, RecordDecoders decoders = {}) {
  // The body is driven by the table's parameter list, so one probe fits commands of different
  // signatures. It must be registered under a real command name, as the registry refuses names
  // outside the table.
  auto registry = std::make_shared<CommandRegistry>();
  registry->add(
      name,
      [](CommandCall& call) -> Reply {
        Json seen = Json::object();
        // Parameters are read in the table's order. That order decides both the key order of the
        // answer and which argument's error is reported when several are wrong.
        for (const auto& p : call.command().params) {
          if (p.kind == ParamKind::FrameChannel) {
            // A channel has no JSON form of its own, so its number stands for it: `__CHANNEL__:12`
            // is echoed as 12.
            seen[std::string(p.key)] = call.channel(p.key).id();
          } else if (p.kind != ParamKind::PageArgument) {
            // Parameters that do not come from the page, such as managed state, are left out of
            // the echo.
            continue;
          } else if (p.type == ArgType::Number) {
            // Passing through json_f32 keeps the short form: 0.1 read as a 32-bit float and
            // widened to a double would otherwise print as 0.10000000149011612.
            seen[std::string(p.key)] = json_f32(call.number(p.key));
          } else if (p.type == ArgType::String && p.optional) {
            // The optional cases must come before the plain string and boolean ones below, which
            // test the type alone and would take optional parameters too.
            auto v = call.optional_string(p.key);
            // A marker string is echoed instead of null, so that an argument not given cannot be
            // confused with a null passed through as a value.
            seen[std::string(p.key)] = v ? Json(*v) : Json("<none>");
          } else if (p.type == ArgType::Boolean && p.optional) {
            auto v = call.optional_boolean(p.key);
            seen[std::string(p.key)] = v ? Json(*v) : Json("<none>");
          } else if (p.type == ArgType::Record) {
            // The type asked for here must be the one the test's decoder stores in its std::any,
            // so decoders handed to probe have to produce a std::string.
            seen[std::string(p.key)] = call.record<std::string>(p.key);
          } else if (p.type == ArgType::String) {
            seen[std::string(p.key)] = call.string(p.key);
          } else if (p.type == ArgType::Boolean) {
            seen[std::string(p.key)] = call.boolean(p.key);
          } else if (p.type == ArgType::U32) {
            seen[std::string(p.key)] = call.u32(p.key);
          } else if (p.type == ArgType::U64) {
            seen[std::string(p.key)] = call.u64(p.key);
          } else if (p.type == ArgType::Strings) {
            seen[std::string(p.key)] = call.strings(p.key);
          } else {
            // What remains is a parameter that takes JSON as it is; it is echoed unchanged, null
            // and key order included.
            seen[std::string(p.key)] = call.value(p.key);
          }
        }
        return Outcome(seen);
      },
      std::move(decoders));
  // Ties the parameter name `state` to the AppState type. The object itself is looked up in the
  // application, so binding alone is not enough for a command that takes it.
  registry->bind_state<AppState>("state");
  return registry;
}

// Builds the frame shared by argument errors, so the cases spell out only the detail. For key
// `id`, command `app_note_taken` and detail `x` it gives: invalid args `id` for command
// `app_note_taken`: x.
std::string invalid(const std::string& key, const std::string& command, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

// One call and its outcome, kept as text on both sides so that number forms and key order can be
// stated exactly.
struct ArgCase {
  std::string command;
  // Parsed when the case runs, which keeps `2` and `2.0` apart as integer and floating point; the
  // u32 cases rely on that difference.
  std::string payload;  // JSON text
  bool ok;
  std::string expected;  // the answer's JSON text, or the error text
};

TEST_F(Dispatcher, PageArgumentsAreReadByTheirTypes) {
  auto app = make_app(with_app_state());
  const std::string missing_volume = "command audio_room_volume missing required key volume";
  // The integer cases sit on the limits: 4294967295 is the largest u32 and one more is refused,
  // and 18446744073709551615 is the largest u64. An integer out of range is an invalid value,
  // while a fraction, or a whole number written as 2.0, is an invalid type. A payload that is no
  // object at all is reported as a missing key.
  const std::vector<ArgCase> cases = {
      // number: any JSON number, as a 32-bit float
      {"audio_room_volume", R"({"volume":3})", true, R"({"volume":3.0})"},
      {"audio_room_volume", R"({"volume":0.1})", true, R"({"volume":0.1})"},
      {"audio_room_volume", R"({"volume":-2})", true, R"({"volume":-2.0})"},
      {"audio_room_volume", R"({})", false, invalid("volume", "audio_room_volume", missing_volume)},
      {"audio_room_volume", R"({"volume":"loud"})", false,
       invalid("volume", "audio_room_volume", R"(invalid type: string "loud", expected f32)")},
      {"audio_room_volume", R"({"volume":null})", false,
       invalid("volume", "audio_room_volume", "invalid type: null, expected f32")},
      // unsigned 64-bit
      {"app_health_ack", R"({"id":7})", true, R"({"id":7})"},
      {"app_health_ack", R"({"id":18446744073709551615})", true, R"({"id":18446744073709551615})"},
      {"app_health_ack", R"({"id":-1})", false,
       invalid("id", "app_health_ack", "invalid value: integer `-1`, expected u64")},
      {"app_health_ack", R"({"id":1.5})", false,
       invalid("id", "app_health_ack", "invalid type: floating point `1.5`, expected u64")},
      {"app_health_ack", R"({"id":"7"})", false,
       invalid("id", "app_health_ack", R"(invalid type: string "7", expected u64)")},
      // unsigned 32-bit
      {"app_stage_feed_start", R"({"id":4294967295})", true, R"({"id":4294967295})"},
      {"app_stage_feed_start", R"({"id":4294967296})", false,
       invalid("id", "app_stage_feed_start", "invalid value: integer `4294967296`, expected u32")},
      {"app_stage_feed_start", R"({"id":2.0})", false,
       invalid("id", "app_stage_feed_start", "invalid type: floating point `2.0`, expected u32")},
      // boolean
      {"app_set_degraded", R"({"degraded":true})", true, R"({"degraded":true})"},
      {"app_set_degraded", R"({"degraded":1})", false,
       invalid("degraded", "app_set_degraded", "invalid type: integer `1`, expected a boolean")},
      // string
      {"app_note_taken", R"({"id":"n1","x":1})", true, R"({"id":"n1"})"},
      {"app_note_taken", R"({"id":{}})", false,
       invalid("id", "app_note_taken", "invalid type: map, expected a string")},
      {"app_note_taken", R"({"id":[1]})", false,
       invalid("id", "app_note_taken", "invalid type: sequence, expected a string")},
      {"app_note_taken", R"("not an object")", false,
       invalid("id", "app_note_taken", "command app_note_taken missing required key id")},
      // array of strings
      {"app_meeting_icons", R"({"ids":["a","b"]})", true, R"({"ids":["a","b"]})"},
      {"app_meeting_icons", R"({"ids":"a"})", false,
       invalid("ids", "app_meeting_icons", R"(invalid type: string "a", expected a sequence)")},
      {"app_meeting_icons", R"({"ids":["a",1]})", false,
       invalid("ids", "app_meeting_icons", "invalid type: integer `1`, expected a string")},
      // any JSON value: a required one takes null, but must be present
      {"desktop_settings_set", R"({"key":"k","value":null})", true, R"({"key":"k","value":null})"},
      {"desktop_settings_set", R"({"key":"k","value":{"b":1,"a":2}})", true,
       R"({"key":"k","value":{"b":1,"a":2}})"},
      {"desktop_settings_set", R"({"key":"k"})", false,
       invalid("value", "desktop_settings_set",
               "command desktop_settings_set missing required key value")},
      // the first failing parameter in the command's order is named
      {"desktop_settings_set", R"({"value":1})", false,
       invalid("key", "desktop_settings_set",
               "command desktop_settings_set missing required key key")},
      {"app_note_ready", R"({"id":1,"title":2})", false,
       invalid("id", "app_note_ready", "invalid type: integer `1`, expected a string")},
      // optional arguments: absent and null are not given
      {"app_set_context", R"({})", true, R"({"lang":"<none>","lastPath":"<none>"})"},
      {"app_set_context", R"({"lang":null,"lastPath":"/x"})", true,
       R"({"lang":"<none>","lastPath":"/x"})"},
      {"app_set_context", R"({"lang":5})", false,
       invalid("lang", "app_set_context", "invalid type: integer `5`, expected a string")},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh registry because several share a command, and registering a name
    // twice is fatal.
    auto registry = probe(c.command);
    Answer a = answer_of(app.handle(), registry, c.command, Json::parse(c.payload));
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.payload;
    if (c.ok) {
      // The text is compared, not the JSON value: as values 3 and 3.0 are equal, so a lost `.0`
      // would go unnoticed.
      EXPECT_EQ(framework::to_json_text(a.value), c.expected) << c.command << " " << c.payload;
    } else {
      // A failure's value is a plain JSON string, which compares directly with the expected text.
      EXPECT_EQ(a.value, c.expected) << c.command << " " << c.payload;
    }
  }
}

TEST_F(Dispatcher, BytesPayloadsServeOnlyCommandsWithoutPageArguments) {
  auto app = make_app();
  auto bytes = framework::Bytes{1, 2, 3};
  // audio_devices is answered although its payload is bytes: its probe asks for no page argument,
  // so nothing tries to look up a key in them.
  Answer none = answer_of(app.handle(), probe("audio_devices"), "audio_devices", bytes);
  EXPECT_TRUE(none.ok);
  // With a JSON payload an absent `lang` simply counts as not given. With bytes there are no keys
  // to be absent, so the first lookup fails even for an optional argument.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"app_note_taken", "id"},
      {"app_set_context", "lang"},  // optional arguments fail the same way
  };
  for (const auto& [command, key] : cases) {
    Answer a = answer_of(app.handle(), probe(command), command, bytes);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, invalid(key, command,
                               "command " + command + " expected a value for key " + key +
                                   " but the IPC call used a bytes payload"));
  }
}

TEST_F(Dispatcher, ChannelReferencesMustHaveTheirForm) {
  auto app = make_app(with_app_state());
  // The tail shared by the three malformed references below: one without the prefix, one without a
  // number, and one whose number does not parse.
  const std::string bad_form = "expected a string in the `__CHANNEL__:ID` format";
  // Two kinds of error are kept apart. A string of the wrong form gets the channel's own message
  // without the `invalid args` frame, while a missing key or a value that is no string gets the
  // framed error other arguments get.
  const std::vector<ArgCase> cases = {
      {"audio_start", R"({"onFrame":"__CHANNEL__:12"})", true,
       R"({"onFrame":12,"micDevice":"<none>","echoControl":"<none>"})"},
      {"audio_start", R"({"onFrame":"__CHANNEL__:3","micDevice":"USB","echoControl":false})", true,
       R"({"onFrame":3,"micDevice":"USB","echoControl":false})"},
      {"audio_start", R"({"onFrame":"abc"})", false, "invalid channel value `abc`, " + bad_form},
      {"audio_start", R"({"onFrame":"__CHANNEL__:"})", false,
       "invalid channel value `__CHANNEL__:`, " + bad_form},
      {"audio_start", R"({"onFrame":"__CHANNEL__:x1"})", false,
       "invalid channel value `__CHANNEL__:x1`, " + bad_form},
      {"audio_start", R"({"onFrame":5})", false,
       invalid("onFrame", "audio_start", "invalid type: integer `5`, expected a string")},
      {"audio_start", R"({"onFrame":null})", false,
       invalid("onFrame", "audio_start", "invalid type: null, expected a string")},
      {"audio_start", R"({})", false,
       invalid("onFrame", "audio_start", "command audio_start missing required key onFrame")},
      {"audio_start", R"({"onFrame":"__CHANNEL__:1","echoControl":"yes"})", false,
       invalid("echoControl", "audio_start", R"(invalid type: string "yes", expected a boolean)")},
  };
  for (const auto& c : cases) {
    Answer a = answer_of(app.handle(), probe(c.command), c.command, Json::parse(c.payload));
    EXPECT_EQ(a.ok, c.ok) << c.payload;
    // A success is compared as JSON text to pin key order, a failure as the bare string. Comparing
    // text for both would put quotes around the error.
    EXPECT_EQ(c.ok ? framework::to_json_text(a.value) : a.value.get<std::string>(), c.expected)
        << c.payload;
  }
}

TEST_F(Dispatcher, ABoundChannelSendsToTheCallingPage) {
  auto app = make_app(with_app_state());
  auto registry = std::make_shared<CommandRegistry>();
  registry->bind_state<AppState>("state");
  // Filled from inside the body so the channel can be examined after the command has answered.
  std::optional<framework::PageChannel> got;
  registry->add("audio_start", [&](CommandCall& call) -> Reply {
    got = call.channel("onFrame");
    return Outcome(Json(nullptr));
  });
  AnswerLog log;
  // The call is built by hand because the fixture's helper fixes the webview's generation at 0. A
  // generation of 4 shows that the channel took it from the call and not from a default.
  framework::PageCall c;
  c.command = "audio_start";
  c.payload = Json{{"onFrame", "__CHANNEL__:9"}};
  c.webview = framework::WebviewRef({}, "main", 4);
  c.resolver = log.resolver();
  ASSERT_TRUE(dispatch_page_command(registry, app.handle(), c));
  // Read with no wait in between, so the test depends on audio_start's body having run by the time
  // dispatch returns.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->id(), 9u);
  EXPECT_EQ(got->webview().label(), "main");
  // Label and generation must both match the calling page; a channel carrying the label alone
  // could not tell this page from another generation under the same label.
  EXPECT_EQ(got->webview().generation(), 4u);
}

TEST_F(Dispatcher, RecordArgumentsUseTheCommandsDecoder) {
  auto app = make_app();
  RecordDecoders decoders;
  // The decoder turns JSON into the command's own type, wrapped in std::any. The string inside
  // matches the std::string that the probe asks for.
  decoders["agent"] = [](const Json& v) -> Result<std::any> {
    if (v.is_string() && v == "codex") return std::any(std::string("codex"));
    // This text becomes the detail behind the `invalid args` frame, so a decoder words only its
    // own complaint and names neither key nor command.
    return fail("unknown variant, expected one of `claude_code`, `codex`, `cursor`, `opencode`");
  };
  auto registry = probe("agent_skills_remove", decoders);
  EXPECT_EQ(
      answer_of(app.handle(), registry, "agent_skills_remove", Json{{"agent", "codex"}}).value,
      Json::parse(R"({"agent":"codex"})"));
  Answer bad = answer_of(app.handle(), registry, "agent_skills_remove", Json{{"agent", "vim"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, invalid("agent", "agent_skills_remove",
                               "unknown variant, expected one of `claude_code`, `codex`, "
                               "`cursor`, `opencode`"));
}

TEST_F(Dispatcher, AMissingManagedStateIsAnsweredNamingItsKey) {
  auto app = make_app();  // no AppState managed
  // The probe binds `state` but its body skips that parameter, so the error cannot come from the
  // body: it is raised on the way through dispatch.
  Answer a = answer_of(app.handle(), probe("audio_stop"), "audio_stop", Json::object());
  EXPECT_FALSE(a.ok);
  // Only the two names are checked, which leaves the rest of the wording free to change.
  EXPECT_THAT(a.value.get<std::string>(), HasSubstr("`state`"));
  EXPECT_THAT(a.value.get<std::string>(), HasSubstr("`audio_stop`"));
}

// --- answers ---

TEST_F(Dispatcher, AnswersKeepKeyOrderAndFloatForms) {
  auto app = make_app(with_app_state());
  auto registry = std::make_shared<CommandRegistry>();
  registry->bind_state<AppState>("state");
  registry->add("audio_stop", [](CommandCall&) -> Reply {
    // The keys are inserted out of alphabetical order, so a JSON type that sorts its keys would
    // fail the comparison below.
    Json summary = Json::object();
    summary["seconds"] = 0.0;
    summary["gated_share"] = json_f32(0.1f);
    summary["backup_dir"] = "/r/1";
    summary["error"] = nullptr;
    return Outcome(summary);
  });
  register_utility_commands(*registry);
  Answer stop = answer_of(app.handle(), registry, "audio_stop", Json::object());
  EXPECT_EQ(framework::to_json_text(stop.value),
            R"({"seconds":0.0,"gated_share":0.1,"backup_dir":"/r/1","error":null})");
  Answer info = answer_of(app.handle(), registry, "app_info", Json::object());
  // Version and system are literal here, so this expectation moves with the version that app_info
  // reports and holds on Linux only.
  EXPECT_EQ(framework::to_json_text(info.value), R"({"version":"0.7.5","os":"linux"})");

  // Whole floats keep their `.0`, and 0.3f prints as 0.3 and not with the digits that widening to
  // a double adds.
  EXPECT_EQ(framework::to_json_text(json_f32(1.0f)), "1.0");
  EXPECT_EQ(framework::to_json_text(json_f32(0.3f)), "0.3");
  EXPECT_EQ(framework::to_json_text(json_f32(16000.0f)), "16000.0");
  // JSON has no way to write NaN, so it becomes null.
  EXPECT_EQ(framework::to_json_text(json_f32(std::nanf(""))), "null");
}

TEST_F(Dispatcher, ErrorsAreAnsweredAsTheirText) {
  auto app = make_app();
  auto registry = std::make_shared<CommandRegistry>();
  registry->add("app_stage_close",
                [](CommandCall&) -> Reply { return Outcome(fail("no such LED window")); });
  Answer a = answer_of(app.handle(), registry, "app_stage_close", Json{{"key", "k"}});
  EXPECT_FALSE(a.ok);
  // A command's own failure reaches the page as its bare text; the `invalid args` frame belongs to
  // argument errors only.
  EXPECT_EQ(a.value, "no such LED window");
}

// --- threads and the single answer ---

TEST_F(Dispatcher, TaskCommandsAnswerExactlyOnceFromTheRuntime) {
  // Four of the calls below panic on purpose; the recorder keeps their messages for the check at
  // the end.
  velmor::testing::PanicRecorder panics;
  // Filled inside the block but examined after it, when the application and its runtime are gone.
  std::vector<std::vector<Answer>> results;
  const auto caller = std::this_thread::get_id();
  // Written by tasks and read without a lock. That holds because they are read only after the
  // application's end has joined the runtime.
  std::thread::id body_thread, step_thread, then_thread;
  {
    auto app = make_app();
    auto registry = std::make_shared<CommandRegistry>();
    // A plain task.
    registry->add("app_recorder_open", [&](CommandCall& call) -> Reply {
      body_thread = std::this_thread::get_id();
      return Outcome(Json(call.string("url")));
    });
    // A task whose blocking step succeeds.
    registry->add("audio_permissions", [&](CommandCall& call) -> Reply {
      // The first function runs on the blocking pool, and its result goes to the second, which
      // makes the answer back on the runtime.
      return call.blocking<int>(
          [&] {
            step_thread = std::this_thread::get_id();
            return 2;
          },
          [&](int v) -> Outcome {
            then_thread = std::this_thread::get_id();
            return Json{{"system_audio", v}};
          });
    });
    // A task whose blocking step fails with a panic.
    registry->add("onboarding_status", [](CommandCall& call) -> Reply {
      // The continuation's answer would be visible in the results, so an error there shows that it
      // was skipped after the panic. The `-> int` is needed because a body that only panics has no
      // return value to deduce from.
      return call.blocking<int>([]() -> int { panic("probe exploded"); },
                                [](int) -> Outcome { return Json("unreachable"); });
    });
    // A task that decides the answer to an abnormal end itself.
    registry->add("app_meeting_candidates", [](CommandCall& call) -> Reply {
      // Unlike blocking, this form runs the continuation even when the step panicked and hands it
      // a Result, so the command can turn the failure into an empty list.
      return call.blocking_or<int>(
          []() -> int { panic("list failed"); },
          [](Result<int> r) -> Outcome { return r ? Json(*r) : Json::array(); });
    });
    // A task whose own body fails with a panic.
    registry->add("app_stage_open", [](CommandCall&) -> Reply { panic("body exploded"); });
    // A task whose continuation fails with a panic.
    registry->add("audio_request_permission", [](CommandCall& call) -> Reply {
      return call.blocking<int>([] { return 1; }, [](int) -> Outcome { panic("then exploded"); });
    });

    // Results are looked up by position further down, so results[3] is the fourth entry here;
    // inserting a call shifts the checks that follow it.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"app_recorder_open", Json{{"url", "https://x/"}}},
        {"app_recorder_open", Json::object()},  // an argument error, answered from the task
        {"audio_permissions", Json::object()},
        {"onboarding_status", Json::object()},
        {"app_meeting_candidates", Json::object()},
        {"app_stage_open", Json{{"key", "k"}, {"url", "u"}}},
        {"audio_request_permission", Json{{"kind", "mic"}}},
    };
    // Sized once and never grown: the resolvers hold the address of their log, and a log contains
    // a mutex and cannot be moved.
    std::vector<AnswerLog> logs(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      ASSERT_TRUE(call(app.handle(), registry, calls[i].first, calls[i].second, logs[i]));
    }
    // Waiting for the first answers before the application ends keeps the shutdown from cancelling
    // tasks that are still under way.
    for (auto& log : logs) ASSERT_TRUE(log.wait_for(1));
    // The application's end joins the runtime: whatever else was coming has
    // come by then.
    app = framework::App(nullptr);
    // Copied only after the runtime has ended, so a second answer to one of the calls would be in
    // the copy and fail the count.
    for (auto& log : logs) results.push_back(log.answers());
  }
  // Asserted, not merely expected, because the checks below index the first answer.
  for (const auto& r : results) ASSERT_EQ(r.size(), 1u);
  // Even the argument error of the second call must come from another thread: arguments are read
  // in the task, not while dispatching.
  for (const auto& r : results) EXPECT_NE(r[0].thread, caller);

  EXPECT_EQ(results[0][0].value, "https://x/");
  EXPECT_EQ(results[1][0].value,
            "invalid args `url` for command `app_recorder_open`: command app_recorder_open "
            "missing required key url");
  EXPECT_EQ(results[2][0].value, Json::parse(R"({"system_audio":2})"));
  // An abnormal end is answered as a failure that carries the panic's message, whether it struck
  // in the step, in the body or in the continuation.
  EXPECT_FALSE(results[3][0].ok);
  EXPECT_THAT(results[3][0].value.get<std::string>(),
              HasSubstr("panicked with message \"probe exploded\""));
  EXPECT_EQ(results[4][0].value, Json::array());
  EXPECT_THAT(results[5][0].value.get<std::string>(),
              HasSubstr("panicked with message \"body exploded\""));
  EXPECT_THAT(results[6][0].value.get<std::string>(),
              HasSubstr("panicked with message \"then exploded\""));

  EXPECT_NE(body_thread, caller);
  EXPECT_NE(step_thread, then_thread);  // the blocking pool is not a worker
  // The order is left open since the tasks run side by side. There are four messages, including
  // `list failed`, which is recorded although its command went on to answer normally.
  EXPECT_THAT(panics.messages(), ::testing::UnorderedElementsAre("probe exploded", "list failed",
                                                                 "body exploded", "then exploded"));
}

TEST_F(Dispatcher, LoopCommandsAnswerBeforeDispatchReturns) {
  auto app = make_app();
  auto registry = std::make_shared<CommandRegistry>();
  register_utility_commands(*registry);
  AnswerLog log;
  ASSERT_TRUE(call(app.handle(), registry, "app_focus_on", Json::object(), log));
  // There is deliberately no wait here: for a loop command the answer must already be in the log
  // when dispatch returns, and on the caller's own thread.
  auto answers = log.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].thread, std::this_thread::get_id());
  EXPECT_EQ(answers[0].value, false);
}

// A loop command that fails abnormally ends its own call, as a task does, and
// the loop (here: the caller) goes on.
TEST_F(Dispatcher, LoopCommandsThatFailAbnormallyAreAnsweredNotFatal) {
  velmor::testing::PanicRecorder panics;
  auto app = make_app();
  auto registry = std::make_shared<CommandRegistry>();
  // One body panics and the next lets an ordinary C++ exception escape; both have to be contained
  // in the same way.
  registry->add("app_info", [](CommandCall&) -> Reply { panic("info exploded"); });
  registry->add("app_focus_on", [](CommandCall&) -> Reply {
    // What a JSON writer throws for text that is not UTF-8.
    return Outcome(Json(Json("\xff").dump()));
  });
  for (const std::string command : {"app_info", "app_focus_on"}) {
    AnswerLog log;
    bool handled = false;
    // An exception that left dispatch would unwind into the event loop. The flag is set inside the
    // check so that being handled can be tested separately.
    EXPECT_NO_THROW(handled = call(app.handle(), registry, command, Json::object(), log));
    EXPECT_TRUE(handled);
    auto answers = log.answers();
    ASSERT_EQ(answers.size(), 1u) << command;
    EXPECT_FALSE(answers[0].ok) << command;
    EXPECT_THAT(answers[0].value.get<std::string>(), HasSubstr("panicked")) << command;
  }
  // Two records for two calls: the JSON writer's exception is reported like a panic although
  // nothing called panic for it.
  EXPECT_EQ(panics.messages().size(), 2u);
}

// Values quoted in argument errors are shown with replacement characters
// where they are not UTF-8, never refused by the JSON writer on the way.
TEST_F(Dispatcher, ArgumentErrorsQuoteTextThatIsNotUtf8) {
  auto app = make_app(with_app_state());
  // The byte 0xff never occurs in UTF-8, so it alone is replaced and the `on` before it survives
  // in the quoted text.
  Answer degraded = answer_of(app.handle(), probe("app_set_degraded"), "app_set_degraded",
                              Json{{"degraded", "on\xff"}});
  EXPECT_EQ(degraded.value, invalid("degraded", "app_set_degraded",
                                    "invalid type: string \"on\uFFFD\", expected a boolean"));
  // The byte 0xc3 opens a two-byte sequence that never ends, so it too becomes one replacement
  // character. The other arguments are well formed, which leaves the entry in `files` as the one
  // to be reported, here by the program's own decoder.
  Answer files = answer_of(app.handle(), build_command_registry(), "agent_skills_install",
                           Json{{"agent", "cursor"},
                                {"mcpUrl", "https://app.velmor.example/mcp/me"},
                                {"apiKey", "velmor_Abc123"},
                                {"files", Json::array({"SKILL\xc3"})}});
  EXPECT_EQ(files.value,
            invalid("files", "agent_skills_install",
                    "invalid type: string \"SKILL\uFFFD\", expected struct SkillFile"));
}

TEST_F(Dispatcher, RegisteringOutsideTheTableOrTwiceIsFatal) {
  velmor::testing::PanicRecorder panics;
  CommandRegistry registry;
  auto body = [](CommandCall&) -> Reply { return Outcome(Json(nullptr)); };
  EXPECT_THROW(registry.add("no_such_command", body), PanicError);
  // The first registration must succeed, so that the second fails for being a repeat and not for
  // an unknown name.
  registry.add("app_info", body);
  EXPECT_THROW(registry.add("app_info", body), PanicError);
  // Only a task can wait for its turn.
  EXPECT_THROW(registry.add("app_focus_on", body, {}, CallOrder::create()), PanicError);
}

}  // namespace
}  // namespace velmor::app::commands

namespace velmor::app::commands {
namespace {

// The dispatcher's table and the context's authority describe the same
// commands: each is admitted from exactly the window the table names.
TEST(CommandTableAndAuthority, AgreeOnWhoMayCallWhat) {
  auto authority =
      context::build_command_authority("velmor.example", context::build_manifest_table());
  ASSERT_TRUE(authority.ok()) << authority.error().text;
  for (const auto& command : command_table()) {
    for (std::string window : {"main", "recorder", "stage-x"}) {
      // Window, frame flag and address form one fixed kind of call site; only the window changes
      // between rounds, so a different verdict can come only from it.
      framework::CallSite site{window, window, true, "velmor-local://localhost/index.html"};
      const bool admitted = authority->check(command.name, site).ok();
      // Equality tests both directions: a window admitted without being named in the table fails
      // just as a named window that is turned away does.
      EXPECT_EQ(admitted, command.admitted_from == window) << command.name << " from " << window;
    }
  }
}

}  // namespace
}  // namespace velmor::app::commands

namespace velmor::app::commands {
namespace {

// The program's registry has a body for every command of the table.
TEST_F(Dispatcher, TheProgramsRegistryHoldsEveryCommand) {
  app::testing::TempDir home;
  // Commands that look for agents' files under HOME find an empty temporary folder here instead of
  // the user's own configurations.
  app::testing::ScopedEnv env_home("HOME", home.path().string());
  auto app = make_app(with_app_state());
  auto registry = build_command_registry();
  for (const auto& command : command_table()) {
    // Compared with the table itself and not with a count, so a command added without a body is
    // reported by name.
    EXPECT_NE(registry->find(command.name), nullptr) << command.name;
  }
  Answer list = answer_of(app.handle(), registry, "agent_skills_list", Json::object());
  ASSERT_TRUE(list.ok);
  // The list has an entry for each of the four agents even in an empty home, and their order is
  // fixed: claude_code comes first and, as a later test relies on, cursor is at index 2.
  ASSERT_EQ(list.value.size(), 4u);
  EXPECT_EQ(list.value[0]["agent"], "claude_code");
  Answer bad = answer_of(app.handle(), registry, "agent_skills_remove", Json{{"agent", "vim"}});
  EXPECT_FALSE(bad.ok);
  // Only the frame is checked here; the detail after it belongs to the program's decoder and may
  // be reworded freely.
  EXPECT_THAT(bad.value.get<std::string>(),
              ::testing::StartsWith("invalid args `agent` for command `agent_skills_remove`: "));
}

}  // namespace
}  // namespace velmor::app::commands

namespace velmor::app::commands {
namespace {

// The agent-skill commands through the program's registry: their exact
// answers, key order and error texts as the page receives them.
TEST_F(Dispatcher, AgentSkillCommandsAnswerThroughTheRegistry) {
  app::testing::TempDir home;
  app::testing::ScopedEnv env_home("HOME", home.path().string());
  // Set beside HOME so that a value inherited from the user's session cannot lead lookups out of
  // the temporary folder.
  app::testing::ScopedEnv env_xdg("XDG_CONFIG_HOME", (home.path() / ".config").string());
  auto app = make_app(with_app_state());
  auto registry = build_command_registry();
  // Must exist before the first call: the expected answers say the agent is detected, and this
  // folder is the only trace of it in the new home.
  std::filesystem::create_directories(home.path() / ".cursor");

  const Json files = Json::parse(R"([{"path":"SKILL.md","content":"# Velmor\n"}])");
  const std::string skill_path = (home.path() / ".cursor/skills/velmor").string();
  // The expected text is written out by hand and not built as JSON, so key order and spelling are
  // pinned. Only `installed` differs between the states before and after the removal.
  auto status = [&](bool installed) {
    return std::string(R"({"agent":"cursor","displayName":"Cursor","detected":true,"installed":)") +
           (installed ? "true" : "false") + R"(,"skillPath":")" + skill_path + R"("})";
  };

  Answer installed = answer_of(app.handle(), registry, "agent_skills_install",
                               Json{{"agent", "cursor"},
                                    {"mcpUrl", "https://app.velmor.example/mcp/me"},
                                    {"apiKey", "velmor_Abc123"},
                                    {"files", files}});
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_EQ(installed.value.dump(), status(true));

  Answer listed = answer_of(app.handle(), registry, "agent_skills_list", Json::object());
  ASSERT_TRUE(listed.ok);
  // Index 2 is cursor's place in the list. A separate call has to report the same status as the
  // install's own answer did.
  EXPECT_EQ(listed.value[2].dump(), status(true));

  // In a URL the part before the `@` is user information, so the host here is evil.example and not
  // 127.0.0.1. Judging the address by its beginning would get this wrong.
  Answer foreign = answer_of(app.handle(), registry, "agent_skills_install",
                             Json{{"agent", "cursor"},
                                  {"mcpUrl", "http://127.0.0.1@evil.example/mcp/me"},
                                  {"apiKey", "velmor_Abc123"},
                                  {"files", files}});
  EXPECT_FALSE(foreign.ok);
  // The argument is a well-formed string, so the refusal is the command's own failure and comes
  // without the `invalid args` frame.
  EXPECT_EQ(foreign.value, Json("That is not a Velmor MCP address."));

  // The address `x` is no valid one either, yet the missing key is what gets reported: arguments
  // are extracted before the command judges their content.
  Answer missing = answer_of(app.handle(), registry, "agent_skills_install",
                             Json{{"agent", "cursor"}, {"mcpUrl", "x"}, {"files", files}});
  EXPECT_EQ(missing.value, invalid("apiKey", "agent_skills_install",
                                   "command agent_skills_install missing required key apiKey"));

  Answer removed =
      answer_of(app.handle(), registry, "agent_skills_remove", Json{{"agent", "cursor"}});
  ASSERT_TRUE(removed.ok);
  // The path is still reported after the removal; it says where the skill would go, not that it is
  // there.
  EXPECT_EQ(removed.value.dump(), status(false));
}

// A call dispatched from the event loop, answered while the loop turns.
struct LoopRun {
  // The answer's thread is left at its default here, so tests using this result must not check it.
  Answer answer;
  // The loop's longest gap from the dispatch to the answer.
  std::chrono::nanoseconds longest{};
};

LoopRun run_on_loop(framework::AppHandle app,
                    const std::shared_ptr<const CommandRegistry>& registry,
                    const std::string& command, const Json& payload) {
  // Set and read on the loop's thread only, which is why it needs no lock even though the command
  // answers from elsewhere.
  std::optional<Answer> answer;
  // Posted, not called directly, so that dispatching happens inside a turn of the loop and its
  // time counts towards the measured gaps.
  framework::post_to_main([&] {
    framework::PageCall c;
    c.command = command;
    c.payload = payload;
    c.webview = framework::WebviewRef({}, "main", 0);
    c.resolver = framework::Resolver::to([&](bool ok, const Json& value) {
      // The answer may arrive on another thread, so it is carried back to the loop. `ok` and
      // `value` are captured by copy because the reference is good only during the resolver's
      // call, while the posted function runs later.
      framework::post_to_main([&, ok, value] { answer = Answer{ok, value, {}}; });
    });
    EXPECT_TRUE(dispatch_page_command(registry, app, c));
  });
  velmor::testing::LoopGaps gaps;
  // Started after posting and before the loop turns, so the measurement covers the dispatch as
  // well as the wait for the answer.
  gaps.restart();
  EXPECT_TRUE(framework::run_until([&] { return answer.has_value(); }, std::chrono::seconds(60)));
  // When the time limit passes first, a failed answer reading `no answer` is returned, and callers
  // that assert `ok` print it as the reason.
  LoopRun run{answer.value_or(Answer{false, "no answer", {}}), gaps.longest()};
  return run;
}

// Rounds down and serves the failure messages only; 1,999,999 ns is shown as 1 ms. The comparisons
// themselves use the exact durations.
long long whole_ms(std::chrono::nanoseconds time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
}

// agent_skills_list reads and parses the agents' configurations on the
// blocking pool: while it reads one of tens of megabytes, the event loop
// keeps turning, and the page gets the answer a direct read gives.
TEST_F(Dispatcher, AgentSkillsListReadsALargeConfigurationOffTheEventLoop) {
  app::testing::TempDir home;
  app::testing::ScopedEnv env_home("HOME", home.path().string());
  std::filesystem::create_directories(home.path() / ".claude/skills/velmor");
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before anything reads it.
  std::ofstream(home.path() / ".claude/skills/velmor/SKILL.md") << "# Velmor\n";
  std::ofstream(home.path() / ".claude.json")
      << agent_skills::testing::large_agent_configuration(24'000'000);
  auto app = make_app(with_app_state());
  auto registry = build_command_registry();

  // The direct read is timed on the same machine and file, so the limit below scales with its
  // speed and needs no fixed number of milliseconds.
  const auto started = std::chrono::steady_clock::now();
  const auto direct =
      agent_skills::agent_skills_list(agent_skills::AgentEnvironment::from_process());
  const auto read_time = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(direct);
  // Guards the setup: if the generated configuration were not recognised as an installed skill,
  // the comparison would measure the wrong thing.
  ASSERT_TRUE((*direct)[0]["installed"].get<bool>());

  const LoopRun run = run_on_loop(app.handle(), registry, "agent_skills_list", Json::object());
  ASSERT_TRUE(run.answer.ok) << run.answer.value.dump();
  EXPECT_EQ(run.answer.value, *direct);
  // If the direct read took 400 ms, no gap may reach 100 ms. A read done on the loop itself would
  // leave a gap of about the full 400 ms.
  EXPECT_LT(run.longest, read_time / 4)
      << "the event loop stood still for " << whole_ms(run.longest) << " ms of a read of "
      << whole_ms(read_time) << " ms";
}

// An install into and a removal from a configuration of tens of megabytes
// read, edit and write it on the blocking pool: the event loop keeps
// turning, and the page gets the answer, and the file, a direct call gives.
TEST_F(Dispatcher, AgentSkillChangesWorkOnALargeConfigurationOffTheEventLoop) {
  namespace skills = agent_skills;
  app::testing::TempDir home;
  app::testing::ScopedEnv env_home("HOME", home.path().string());
  const auto config = home.path() / ".claude.json";
  const std::string original = skills::testing::large_agent_configuration(24'000'000);
  // Puts back the same starting files. It runs before the direct call and again before the
  // dispatched one, as each call changes the configuration the other is compared with.
  auto prepare = [&] {
    std::filesystem::create_directories(home.path() / ".claude/skills/velmor");
    std::ofstream(home.path() / ".claude/skills/velmor/SKILL.md") << "# Velmor\n";
    std::ofstream(config, std::ios::trunc) << original;
  };
  auto app = make_app(with_app_state());
  auto registry = build_command_registry();
  const std::string url = "https://app.velmor.example/mcp/me";
  const std::string key = "velmor_Abc123";
  const std::vector<skills::SkillFile> files = {{"SKILL.md", "# Velmor\n"}};
  // Taken after HOME was redirected, so the direct calls work in the temporary folder just as the
  // registry's commands do.
  const auto env = skills::AgentEnvironment::from_process();

  // Pairs a page call with the direct call that does the same work, so that each serves as the
  // measure for the other.
  struct Case {
    std::string command;
    Json payload;
    std::function<Result<nlohmann::ordered_json>()> direct;
  };
  const std::vector<Case> cases = {
      {"agent_skills_install",
       Json{{"agent", "claude_code"},
            {"mcpUrl", url},
            {"apiKey", key},
            {"files", Json::parse(R"([{"path":"SKILL.md","content":"# Velmor\n"}])")}},
       [&] {
         return skills::agent_skills_install(env, skills::AgentKind::ClaudeCode, url, key, files);
       }},
      {"agent_skills_remove", Json{{"agent", "claude_code"}},
       [&] { return skills::agent_skills_remove(env, skills::AgentKind::ClaudeCode); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    prepare();
    const auto started = std::chrono::steady_clock::now();
    const auto direct = c.direct();
    const auto work_time = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(direct) << direct.error().text;
    const std::string written = app::testing::read_file(config);
    // Shows that the direct call really edited the file; otherwise the later comparison would also
    // pass for a command that wrote nothing.
    ASSERT_NE(written, original);

    prepare();
    const LoopRun run = run_on_loop(app.handle(), registry, c.command, c.payload);
    ASSERT_TRUE(run.answer.ok) << run.answer.value.dump();
    EXPECT_EQ(run.answer.value, *direct);
    // Compared inside EXPECT_TRUE so that a mismatch prints a short note and not two texts of tens
    // of megabytes.
    EXPECT_TRUE(app::testing::read_file(config) == written) << "the file differs";
    EXPECT_LT(run.longest, work_time / 4)
        << "the event loop stood still for " << whole_ms(run.longest) << " ms of work of "
        << whole_ms(work_time) << " ms";
  }
}

// Installs and removals for one agent sent back to back, with one refused
// call among them, leave the agent's files as the same calls made one at a
// time do, and each answers what it answers then: a later call never runs
// before, or during, an earlier one.
TEST_F(Dispatcher, AgentSkillChangesForOneAgentApplyInCallOrder) {
  namespace fs = std::filesystem;
  app::testing::TempDir home;
  app::testing::ScopedEnv env_home("HOME", home.path().string());
  const fs::path agent = home.path() / ".cursor";
  // Starts from an emptied folder, so nothing from the first round can pass for a result of the
  // second. The unrelated `notes` server gives the edits an existing entry to work around.
  auto prepare = [&] {
    fs::remove_all(agent);
    fs::create_directories(agent);
    std::ofstream(agent / "mcp.json")
        << R"({"mcpServers": {"notes": {"url": "https://n.example"}}})";
  };
  auto files_of = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(agent)) {
      const std::string name = fs::relative(entry.path(), agent).string();
      // Folders are recorded with a marker, so an empty folder left behind counts as a difference
      // too.
      found[name] = entry.is_regular_file() ? app::testing::read_file(entry.path()) : "<folder>";
    }
    return found;
  };
  // A skill of many megabytes: its call takes a while to read and write.
  Json large = Json::array({{{"path", "SKILL.md"}, {"content", "# Velmor\n"}}});
  // Forty parts of 200,000 bytes make 8,000,000 bytes. The filler letter follows the index, so
  // part 1 is all `b`, and part 27 is `b` again.
  for (int i = 0; i < 40; ++i) {
    large.push_back({{"path", "reference/part-" + std::to_string(i) + ".md"},
                     {"content", std::string(200'000, 'a' + i % 26)}});
  }
  auto install = [](const std::string& key, Json files) {
    return Json{{"agent", "cursor"},
                {"mcpUrl", "https://app.velmor.example/mcp/me"},
                {"apiKey", key},
                {"files", std::move(files)}};
  };
  // The order is what makes a mix-up visible: if the removal overtook the large first install, the
  // reference files would stay behind, and if the second install ran before the removal, its skill
  // would be gone.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"agent_skills_install", install("velmor_First1", large)},
      {"agent_skills_remove", Json{{"agent", "vim"}}},
      {"agent_skills_remove", Json{{"agent", "cursor"}}},
      {"agent_skills_install",
       install("velmor_Second2", Json::parse(R"([{"path":"SKILL.md","content":"# Two\n"}])"))},
  };
  auto app = make_app(with_app_state());
  auto registry = build_command_registry();

  prepare();
  std::vector<Answer> one_at_a_time;
  for (const auto& [command, payload] : calls) {
    // answer_of waits for the answer before the next call is made, so this round is strictly one
    // after another and sets the standard for the second.
    one_at_a_time.push_back(answer_of(app.handle(), registry, command, payload));
  }
  const auto expected = files_of();
  // Checks the standard itself: the last install left its skill file, and the removal cleared the
  // reference folder that only the first install creates.
  ASSERT_TRUE(expected.contains("skills/velmor/SKILL.md"));
  ASSERT_FALSE(expected.contains("skills/velmor/reference"));

  prepare();
  std::deque<AnswerLog> logs(calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    // Nothing waits between these calls, so the large install is likely still at work when the
    // later ones are queued. The refused call must not hold up or drop those behind it.
    ASSERT_TRUE(call(app.handle(), registry, calls[i].first, calls[i].second, logs[i]));
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    ASSERT_TRUE(logs[i].wait_for(1)) << calls[i].first;
    const Answer answer = logs[i].answers().front();
    EXPECT_EQ(answer.ok, one_at_a_time[i].ok) << i;
    EXPECT_EQ(answer.value, one_at_a_time[i].value) << i;
  }
  auto found = files_of();
  std::string differing;
  for (const auto& [name, content] : expected) {
    // Indexing inserts an empty entry for a file that is missing, which then differs from the
    // expected content. Such an entry has an expected name, so the loop for surplus files does not
    // report it again.
    if (found[name] != content) differing += " " + name;
  }
  for (const auto& [name, content] : found) {
    if (!expected.contains(name)) differing += " " + name;
  }
  EXPECT_TRUE(differing.empty()) << "these differ:" << differing;
}

// Quit with page calls queued while the calls that run are stuck: the
// application shuts down without running any queued call, waits for the
// stuck ones no longer than its limit, and answers each call with the end of
// its task. A call whose blocking step ran is answered "task was cancelled"
// too: the command's own steps after it (its answer and whatever it changes)
// never ran.
TEST_F(Dispatcher, AShutdownWithTwoThousandCallsQueuedRunsNoneOfThem) {
  constexpr size_t kCalls = 2000;
  // Has to equal the size of the runtime's blocking pool: the test waits for exactly this many
  // steps to start before it shuts down.
  constexpr size_t kPool = 64;  // the runtime's blocking threads
  auto registry = std::make_shared<CommandRegistry>();
  // Declared outside the application's block, like the counters, because the stuck steps still use
  // them after the application is gone.
  std::latch hold(1);
  std::atomic<size_t> started{0}, continued{0};
  registry->add("app_stage_windows", [&](CommandCall& call) -> Reply {
    return call.blocking<int>(
        [&] {
          ++started;
          hold.wait();
          return 0;
        },
        [&](int) -> Outcome {
          // Counts the command's own steps after the blocking one; it must stay at zero even for
          // the calls whose step ran to its end.
          ++continued;
          return Json::array();
        });
  });
  AnswerLog log;
  std::chrono::steady_clock::duration took{};
  {
    auto app = make_app();
    for (size_t i = 0; i < kCalls; ++i) {
      ASSERT_TRUE(call(app.handle(), registry, "app_stage_windows", Json::object(), log));
    }
    // From here on the 64 pool threads are occupied and the other 1936 calls can only be queued,
    // which is the situation the shutdown has to meet.
    ASSERT_TRUE(velmor::test_support::eventually([&] { return started.load() == kPool; }));
    // The running calls stay stuck past the shutdown's limit: they are let go
    // once the shutdown has returned, or after a long while should it wait
    // for them without end.
    std::atomic<bool> shut_down{false};
    std::thread releaser([&] {
      // Gives up after 20000 sleeps of at least a millisecond, some twenty seconds or more, so a
      // shutdown that waits without end makes the test fail and not hang.
      for (int i = 0; i < 20000 && !shut_down; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      hold.count_down();
    });
    // Moving the application into an inner block destroys it at that block's end, so the measured
    // time is that of the shutdown alone.
    const auto asked = std::chrono::steady_clock::now();
    { framework::App gone = std::move(app); }
    took = std::chrono::steady_clock::now() - asked;
    shut_down = true;
    // The releaser reads the flag by reference, so it has to be joined before the flag goes out of
    // scope.
    releaser.join();
  }
  // The stuck calls end now; a runtime that kept queued work would run it
  // on their threads here.
  EXPECT_TRUE(late_threads().join_all(std::chrono::seconds(30)).empty());
  // Checked only after the late threads have ended, when no step can start any more; a number
  // above 64 means a queued call was run.
  EXPECT_EQ(started.load(), kPool) << "a queued call ran";
  EXPECT_EQ(continued.load(), 0u);
  // The lower bound shows that the shutdown did give the stuck calls their full time and did not
  // abandon them at once.
  EXPECT_GE(took, framework::Runtime::kShutdownWait);
  // A wide margin for a loaded machine, yet far below waiting for the stuck
  // calls themselves or the limit once per thread.
  EXPECT_LT(took, 4 * framework::Runtime::kShutdownWait);
  // The calls share one log, so it waits for 2000 answers; a call dropped without an answer would
  // make this fail.
  ASSERT_TRUE(log.wait_for(kCalls));
  size_t cancelled = 0;
  // Adds 1 for each failed answer with exactly this text, so the 64 calls whose step ran must be
  // told the same as the 1936 that never started.
  for (const auto& a : log.answers()) cancelled += !a.ok && a.value == "task was cancelled";
  EXPECT_EQ(cancelled, kCalls);
}

}  // namespace
}  // namespace velmor::app::commands
