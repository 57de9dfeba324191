/*
 * Checks the way of the settings record between memory and disk. The first tests turn records into
 * text and text into records without any file. The later ones go through AppState: load_settings
 * fills its record and its path from a folder, and save_settings writes the record to that path,
 * or writes nothing when there is none. The rule behind many of them is that a file which could
 * not be read is moved aside or left alone, so a later save cannot destroy it. Saves also have to
 * replace the file whole, even when they fail or run at the same time.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "app/state.hpp"
#include "test_support.hpp"
#include "util/log.hpp"
#include "util/testing/hostile_input.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using testing::folder_entries;
using testing::read_file;
using testing::TempDir;
using testing::test_data;
using testing::write_file;

// The same record exists three times: here, in settings_full.json and as the array text in
// FullArrayFormReadsEveryFieldInOrder. A changed or added field has to be changed in all three.
// The quotes, the backslash, the tab and the control character are there to exercise escaping in
// both directions.
Settings full_record() {
  Settings s;
  s.lang = "ko";
  s.last_path = "/notes/42?tab=1";
  s.detect_meetings = false;
  s.onboarded = true;
  s.ignored_apps = {"slack.exe"};
  s.custom_apps = {{"zoom.exe", "Zoom"}, {"windows:hkcu:NotesApp", "Notes \"Pro\"\\ ü"}};
  s.recent_mic_apps = {"obs64.exe", "tab\there\x01\n"};
  // The largest 32-bit value; one more is refused by the reader.
  s.detect_delay_secs = 4294967295u;
  s.respect_focus = false;
  s.remind_before_mins = 0;
  s.floating_recorder = true;
  s.backup_days = 30;
  s.auto_update = false;
  s.notify_summary = false;
  s.menu_bar_title = false;
  s.show_in_dock = false;
  s.show_tray = false;
  s.auto_join = true;
  s.call_audio = "system";
  s.auto_notes = true;
  s.capture_shared_screens = true;
  s.keep_raw_mic = true;
  s.aec_engine = "orvt14";
  return s;
}

TEST(SettingsFile, DefaultsAreWrittenByteForByte) {
  std::string golden = read_file(test_data("settings_default.json"));
  ASSERT_FALSE(golden.empty());
  // A byte comparison, so key order, spacing and number format are part of what is fixed, not only
  // the values.
  EXPECT_EQ(serialize_settings(default_settings()), golden);
}

TEST(SettingsFile, FullRecordIsWrittenByteForByteAndReadBack) {
  std::string golden = read_file(test_data("settings_full.json"));
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(serialize_settings(full_record()), golden);
  auto read = parse_settings_file(golden);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, full_record());
}

// `expect` names only what the text changes, since every key the text leaves out keeps its
// default.
struct Accepted {
  const char* name;
  std::string text;
  std::function<void(Settings&)> expect;  // applied to the defaults
};

// Some variants carry a trap. The `detect_meetings` nested inside the unknown "x" holds a 5, which
// would fail if it were taken for the real key. A key is compared after its escapes are decoded.
// The language "fr" is kept as it is, because the reader checks shapes and not choices. The short
// array fills fields by position: null for `lang`, "/x" for `last_path`, false for
// `detect_meetings`, and defaults for the rest.
TEST(SettingsFile, ReaderAcceptsWellFormedVariants) {
  const std::vector<Accepted> cases = {
      {"empty object", "{}", [](Settings&) {}},
      {"leading and trailing whitespace", " \t\r\n{}\n\r\t ", [](Settings&) {}},
      {"some keys", R"({"onboarded": true, "backup_days": 2})",
       [](Settings& s) {
         s.onboarded = true;
         s.backup_days = 2;
       }},
      {"lang null", R"({"lang": null})", [](Settings&) {}},
      {"lang kept as stored", R"({"lang": "fr"})", [](Settings& s) { s.lang = "fr"; }},
      {"largest u32", R"({"detect_delay_secs": 4294967295})",
       [](Settings& s) { s.detect_delay_secs = 4294967295u; }},
      {"unknown keys with nested values skipped",
       R"({"x": {"a": [1, {"detect_meetings": 5}], "b": null}, "y": [[], {}], "auto_join": true})",
       [](Settings& s) { s.auto_join = true; }},
      {"key in another letter case is unknown", R"({"Lang": 5})", [](Settings&) {}},
      {"escaped key matches", R"({"\u006cang": "vi"})", [](Settings& s) { s.lang = "vi"; }},
      {"custom app as a pair", R"({"custom_apps": [["zoom.exe", "Zoom"]]})",
       [](Settings& s) {
         s.custom_apps = {{"zoom.exe", "Zoom"}};
       }},
      {"custom app with extra members",
       R"({"custom_apps": [{"name": "Zoom", "icon": {"x": 1}, "id": "zoom.exe"}]})",
       [](Settings& s) {
         s.custom_apps = {{"zoom.exe", "Zoom"}};
       }},
      {"short array form", R"([null, "/x", false])",
       [](Settings& s) {
         s.last_path = "/x";
         s.detect_meetings = false;
       }},
      {"empty array form", "[]", [](Settings&) {}},
  };
  for (const auto& c : cases) {
    Settings expected = default_settings();
    c.expect(expected);
    auto read = parse_settings_file(c.text);
    ASSERT_TRUE(read) << c.name << ": " << read.error().text;
    EXPECT_EQ(*read, expected) << c.name;
  }
}

// The array has no names, so a value's position decides its field: the eighth element, 4294967295,
// is `detect_delay_secs`. Moving a field in the record would give stored arrays another meaning.
TEST(SettingsFile, FullArrayFormReadsEveryFieldInOrder) {
  std::string text = R"(["ko", "/notes/42?tab=1", false, true, ["slack.exe"],
      [{"id": "zoom.exe", "name": "Zoom"}, ["windows:hkcu:NotesApp", "Notes \"Pro\"\\ ü"]],
      ["obs64.exe", "tab\there\u0001\n"], 4294967295, false, 0, true, 30, false, false, false,
      false, false, true, "system", true, true, true, "orvt14"])";
  auto read = parse_settings_file(text);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, full_record());
  // Cuts off the outer brackets to append a 24th element. Too few elements are filled with
  // defaults, but one too many is refused, even a null.
  EXPECT_FALSE(parse_settings_file("[" + text.substr(1, text.size() - 2) + ", null]"))
      << "24 elements";
}

// One bad value rejects the whole text; no part of it is kept. Numbers are judged by their
// spelling: 3.0 and 1e1 are whole numbers in value, yet both are refused, and so is -0. A repeated
// key is refused even when both values agree, and an unknown key in between does not hide the
// repetition.
TEST(SettingsFile, ReaderRefusesTheWholeFileOnAnyBadValue) {
  // The last two texts are joined with a '\0' character because a plain literal would end at it
  // when made into a string. They show that the reader goes by the length and does not stop at a
  // NUL.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"negative number", R"({"detect_delay_secs": -1})"},
      {"negative zero", R"({"detect_delay_secs": -0})"},
      {"fraction", R"({"detect_delay_secs": 3.0})"},
      {"exponent", R"({"detect_delay_secs": 1e1})"},
      {"above u32", R"({"detect_delay_secs": 4294967296})"},
      {"far above u64", R"({"backup_days": 123456789012345678901234567890})"},
      {"null for a boolean", R"({"detect_meetings": null})"},
      {"text for a boolean", R"({"detect_meetings": "true"})"},
      {"number for a text", R"({"call_audio": 1})"},
      {"null for a text", R"({"aec_engine": null})"},
      {"number in a text list", R"({"ignored_apps": ["a", 1]})"},
      {"object for a list", R"({"ignored_apps": {}})"},
      {"duplicate key", R"({"onboarded": true, "onboarded": true})"},
      {"duplicate key, unknown in between", R"({"lang": "en", "x": 1, "lang": "en"})"},
      {"custom app without name", R"({"custom_apps": [{"id": "zoom.exe"}]})"},
      {"custom app with a numeric id", R"({"custom_apps": [{"id": 1, "name": "Zoom"}]})"},
      {"custom app with id twice", R"({"custom_apps": [{"id": "a", "id": "b", "name": "c"}]})"},
      {"custom app pair of one", R"({"custom_apps": [["zoom.exe"]]})"},
      {"custom app pair of three", R"({"custom_apps": [["a", "b", "c"]]})"},
      {"custom app as text", R"({"custom_apps": ["zoom.exe"]})"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"second value", "{} {}"},
      {"comma after the value", "{},"},
      {"letter after the value", "{}x"},
      {"cut short", R"({"lang": "en", "onboar)"},
      {"cut short after a member", R"({"lang": "en",)"},
      {"nothing", ""},
      {"only whitespace", " \n"},
      {"top-level null", "null"},
      {"top-level text", R"("settings")"},
      {"invalid UTF-8 in a text", "{\"lang\": \"\xff\"}"},
      {"raw control character in a text", "{\"lang\": \"a\x01\"}"},
      {"form feed is not whitespace here", "\f{}"},
      {"NUL and garbage after the value", std::string("{\"onboarded\": true}") + '\0' + "garbage"},
      {"NUL right after the value", std::string("{}") + '\0'},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(parse_settings_file(text)) << name;
  }
}

// The two readers differ only in what may follow: this one stops after the first value, while
// parse_settings_file refuses anything but whitespace there. Code that reads a file needs the
// stricter one to notice a damaged tail.
TEST(SettingsFile, ParseSettingsAloneLooksOnlyAtTheFirstValue) {
  auto read = parse_settings(R"({"auto_join": true} trailing {)");
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_TRUE(read->auto_join);
  EXPECT_FALSE(parse_settings_file(R"({"auto_join": true} trailing {)"));
}

// The match is exact, without trimming or folding of letter case, and an absent value is refused
// instead of replaced by a default.
TEST(SettingsFile, CallAudioAcceptsOnlyTheTwoChoices) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"system", true},      {"meeting_apps", true},  {"System", false},
      {" system", false},    {"meeting-apps", false}, {"", false},
      {std::nullopt, false},
  };
  for (const auto& [value, accepted] : cases) {
    auto got = parse_call_audio(value);
    EXPECT_EQ(got.has_value(), accepted) << value.value_or("<absent>");
    if (accepted) {
      EXPECT_EQ(*got, *value);
    }
  }
}

// XDG_CONFIG_HOME counts only when it is an absolute path. Empty, relative or unset, it gives way
// to .config under HOME. The environment is passed in, so the test machine's own variables play no
// part.
TEST(SettingsFile, FolderFollowsXdgConfigHome) {
  EXPECT_EQ(
      app_data_dir(system::fixed_environment({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}})),
      fs::path("/cfg/app.velmor.desktop"));
  for (const char* bad : {"", "relative/cfg"}) {
    EXPECT_EQ(
        app_data_dir(system::fixed_environment({{"XDG_CONFIG_HOME", bad}, {"HOME", "/home/u"}})),
        fs::path("/home/u/.config/app.velmor.desktop"))
        << "XDG_CONFIG_HOME=" << bad;
  }
  EXPECT_EQ(app_data_dir(system::fixed_environment({{"HOME", "/home/u"}})),
            fs::path("/home/u/.config/app.velmor.desktop"));
}

// --- loading and saving --------------------------------------------------------

TEST(SettingsLoad, MissingFileGivesDefaultsAndStoresThePath) {
  TempDir dir;
  AppState state;
  // Set to show that loading replaces the record as a whole and does not merge into what was
  // there.
  state.settings.lock()->onboarded = true;  // replaced by the load
  log::Capture logs;
  load_settings(state, dir.path() / "app");
  EXPECT_EQ(*state.settings.lock(), default_settings());
  EXPECT_EQ(*state.settings_path.lock(), dir.path() / "app" / "settings.json");
  EXPECT_TRUE(logs.events().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "app"));

  // The first save creates the folder and the file.
  state.settings.lock()->backup_days = 9;
  save_settings(state);
  auto read = parse_settings_file(read_file(dir.path() / "app" / "settings.json"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->backup_days, 9u);
}

TEST(SettingsLoad, ValidFileFollowedByALineEndIsRead) {
  TempDir dir;
  write_file(dir / "settings.json", R"({"onboarded": true})"
                                    "\n");
  AppState state;
  load_settings(state, dir.path());
  EXPECT_TRUE(state.settings.lock()->onboarded);
  // Nothing was moved aside and no temporary file was left.
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"});
}

// Covers text after the value, a file cut short and a byte-order mark. Each has to end with
// defaults in memory, the old bytes under the .bad name and one warning that names the new place.
TEST(SettingsLoad, UnreadableFileIsLoggedAndMovedAsideBeforeAnySave) {
  const std::vector<std::string> bad_files = {R"({"onboarded": true} x)", R"({"onboarded": tr)",
                                              "\xEF\xBB\xBF{}"};
  for (const auto& content : bad_files) {
    TempDir dir;
    write_file(dir / "settings.json", content);
    AppState state;
    log::Capture logs;
    load_settings(state, dir.path());

    EXPECT_EQ(*state.settings.lock(), default_settings());
    // The path is still the usual one, so the next save writes a fresh file there.
    EXPECT_EQ(*state.settings_path.lock(), dir / "settings.json");
    auto warning = logs.find("could not read settings, using the defaults");
    ASSERT_TRUE(warning) << content;
    EXPECT_EQ(warning->level, log::Level::Warn);
    EXPECT_EQ(warning->target, "velmor_desktop::state");
    EXPECT_EQ(warning->field("moved_to"), (dir / "settings.json.bad").string());
    EXPECT_EQ(read_file(dir / "settings.json.bad"), content);
    // The file has to be moved, not copied: its old name must be free before the save below takes
    // it.
    EXPECT_FALSE(fs::exists(dir / "settings.json"));

    save_settings(state);
    EXPECT_EQ(read_file(dir / "settings.json.bad"), content) << "the save kept the old file";
    EXPECT_EQ(read_file(dir / "settings.json"), serialize_settings(default_settings()));
  }
}

// Something that is no settings file at all in its place is unreadable too:
// the start neither waits for it nor reads it into memory whole.
TEST(SettingsLoad, OnlyARegularFileOfBoundedSizeIsRead) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> make;
  };
  const std::vector<Case> cases = {
      {"a pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"a link to an endless device",
       [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
      {"a valid record padded beyond the limit",
       [](const fs::path& f) {
         // Valid JSON apart from its length, since leading spaces are allowed. Only the size limit
         // can refuse it.
         write_file(f, std::string(kMaxSettingsFileBytes, ' ') + R"({"onboarded": true})");
       }},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }},
      {"a 2 GB sparse file",
       [](const fs::path& f) { test_support::plant(test_support::BadFile::Huge, f); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.make(dir / "settings.json");
    AppState state;
    log::Capture logs;
    load_settings(state, dir.path());
    EXPECT_EQ(*state.settings.lock(), default_settings()) << c.what;
    EXPECT_TRUE(logs.find("could not read settings, using the defaults")) << c.what;
    // Whatever stood there is moved aside under the .bad name, even a folder or a link.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json.bad"}) << c.what;
  }
  // Right at the limit the file is still read.
  TempDir dir;
  // The record takes 19 bytes, so padding of the limit less 19 makes a file of exactly the allowed
  // size. The limit itself is still accepted.
  const std::string record = R"({"onboarded": true})";
  write_file(dir / "settings.json",
             std::string(kMaxSettingsFileBytes - record.size(), ' ') + record);
  AppState state;
  load_settings(state, dir.path());
  EXPECT_TRUE(state.settings.lock()->onboarded);
}

// An unknown key is skipped with its value however deeply that value nests;
// the file stays where it is and the other keys are read.
TEST(SettingsLoad, AnUnknownMembersValueIsSkippedAtAnyDepth) {
  // arrays(3) gives [[[]]], and objects(2) gives {"a":{"a":1}}.
  auto arrays = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto objects = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
  };
  // A skipper that called itself for every level would use up the stack on these. The known key
  // stands before or after the deep value, which shows that reading goes on correctly behind it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"arrays 10,000 deep", R"({"x": )" + arrays(10000) + R"(, "onboarded": true})"},
      {"objects 10,000 deep", R"({"onboarded": true, "x": )" + objects(10000) + "}"},
      {"80,000 deep before further members",
       "{\"onboarded\": true, " + test_support::deeply_nested_member("x").substr(1)},
      {"as deep as the size limit allows", R"({"onboarded": true, "x": )" + arrays(520000) + "}"},
      {"in a custom app",
       R"({"custom_apps": [{"id": "zoom.exe", "icon": )" + objects(10000) +
           R"(, "name": "Zoom"}], "onboarded": true})"},
  };
  for (const auto& [what, text] : cases) {
    // A text above the limit would be refused for its size, and the case would say nothing about
    // depth.
    ASSERT_LE(text.size(), kMaxSettingsFileBytes) << what;
    TempDir dir;
    write_file(dir / "settings.json", text);
    AppState state;
    log::Capture logs;
    load_settings(state, dir.path());
    EXPECT_TRUE(state.settings.lock()->onboarded) << what;
    EXPECT_FALSE(logs.find("could not read settings, using the defaults")) << what;
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"}) << what;
    EXPECT_EQ(*state.settings_path.lock(), dir / "settings.json") << what;
  }
  // Picks the custom-app case by its index, so a new case has to go behind it or the number has to
  // change.
  auto app = parse_settings_file(cases[4].second);
  ASSERT_TRUE(app) << app.error().text;
  EXPECT_EQ(app->custom_apps, (std::vector<CustomApp>{{"zoom.exe", "Zoom"}}));
  // A known key's value still has its own shape: a list of lists is no list of texts.
  EXPECT_FALSE(parse_settings_file(R"({"ignored_apps": )" + arrays(200) + "}"));
}

// Each round is a new start that finds another broken file. The first goes to .bad, the second to
// .bad.2 and the third to .bad.3, so no earlier copy is overwritten. The save in each round writes
// a good file, which the next round replaces with a broken one.
TEST(SettingsLoad, EveryUnreadableFileIsKept) {
  TempDir dir;
  const std::vector<std::string> contents = {"first {", "second {", "third {"};
  for (const auto& content : contents) {
    write_file(dir / "settings.json", content);
    AppState state;
    log::Capture logs;
    load_settings(state, dir.path());
    save_settings(state);
  }
  EXPECT_EQ(read_file(dir / "settings.json.bad"), "first {");
  EXPECT_EQ(read_file(dir / "settings.json.bad.2"), "second {");
  EXPECT_EQ(read_file(dir / "settings.json.bad.3"), "third {");
  EXPECT_EQ(read_file(dir / "settings.json"), serialize_settings(default_settings()));
}

TEST(SettingsLoad, AnUnreadableFileThatCannotBeMovedAsideIsNeverSavedOver) {
  TempDir dir;
  // Takes every name the loader may use, from .bad without a number up to the highest number, so
  // the broken file has nowhere to go.
  for (unsigned n = 1; n <= kMaxBadSettingsFiles; ++n)
    write_file(dir / (n == 1 ? std::string("settings.json.bad")
                             : "settings.json.bad." + std::to_string(n)),
               "old");
  write_file(dir / "settings.json", "latest {");
  AppState state;
  log::Capture logs;
  load_settings(state, dir.path());
  // Gives the save something new to write. The file must stay untouched all the same, because it
  // is the only copy of what the user had.
  state.settings.lock()->onboarded = true;
  save_settings(state);
  EXPECT_EQ(read_file(dir / "settings.json"), "latest {");
  auto warning = logs.find("could not read settings, using the defaults");
  ASSERT_TRUE(warning);
  EXPECT_FALSE(warning->field("move_error").empty());
}

// Without a folder the record lives in memory only, and a save returns quietly instead of failing.
TEST(SettingsLoad, WithoutAFolderNothingIsStoredAndSavesWriteNothing) {
  TempDir dir;
  AppState state;
  load_settings(state, std::nullopt);
  EXPECT_FALSE(state.settings_path.lock()->has_value());
  save_settings(state);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SettingsSave, NoTemporaryFileIsLeftAndTheFileIsReplacedWhole) {
  TempDir dir;
  AppState state;
  *state.settings_path.lock() = dir / "settings.json";
  // Much longer than the new content: writing over it in place would leave the old tail behind the
  // new record.
  write_file(dir / "settings.json", std::string(10000, ' ') + "{}");
  *state.settings.lock() = full_record();
  save_settings(state);
  EXPECT_EQ(read_file(dir / "settings.json"), read_file(test_data("settings_full.json")));
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsSave, TheFileIsReadableByTheUserAloneEvenWhereItWasNot) {
  TempDir dir;
  AppState state;
  *state.settings_path.lock() = dir / "settings.json";
  write_file(dir / "settings.json", "{}");
  // Starts from a file that others can read. Saving has to bring it down to 0600 and not carry the
  // old permissions over.
  fs::permissions(dir / "settings.json", fs::perms(0644));
  save_settings(state);
  EXPECT_EQ(fs::status(dir / "settings.json").permissions() & fs::perms::all, fs::perms(0600));
}

TEST(SettingsSave, ALeftoverTemporaryLinkIsReplacedNeverWrittenThrough) {
  TempDir dir;
  TempDir outside;
  write_file(outside / "victim", "victim");
  // This has to be the name the save uses for its temporary file. If the save opened it and
  // followed the link, the file in the other folder would be overwritten.
  fs::create_symlink(outside / "victim", dir / ".settings.json.velmor-tmp");
  AppState state;
  *state.settings_path.lock() = dir / "settings.json";
  save_settings(state);
  EXPECT_EQ(read_file(outside / "victim"), "victim");
  EXPECT_EQ(read_file(dir / "settings.json"), serialize_settings(default_settings()));
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"});
}

// Needs a good file from a first save, then a second save that breaks off. The new content may
// reach the real name only once it is complete.
TEST(SettingsSave, FailedWriteLeavesTheOldFileIntact) {
  TempDir dir;
  AppState state;
  *state.settings_path.lock() = dir / "settings.json";
  save_settings(state);
  std::string before = read_file(dir / "settings.json");

  // A file-size limit makes the write fail part way, as a full disk would.
  state.settings.lock()->ignored_apps.assign(100, "some-application.exe");
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default this signal ends the process. Ignored, it lets the write return an error that the
  // save can handle.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered, because an unprivileged process may raise that again up to the
  // hard limit.
  small.rlim_cur = 300;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  log::Capture logs;
  save_settings(state);
  // Limit and handler are put back before any assertion, since a failed ASSERT leaves the test at
  // once and would keep them for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  auto warning = logs.find("could not save settings");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->target, "velmor_desktop::state");
  EXPECT_NE(warning->field("error").find("os error"), std::string::npos);
  EXPECT_EQ(read_file(dir / "settings.json"), before);
  // The half-written temporary file has to be removed after the failure as well.
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"});
}

// One thread reads the file over and over while four threads change and save the record. Each read
// has to parse, and the file must end up equal to the record in memory.
TEST(SettingsSave, ConcurrentSavesNeverTearTheFileAndTheNewestRecordWins) {
  TempDir dir;
  AppState state;
  *state.settings_path.lock() = dir / "settings.json";
  // Gives the reader a complete file to find from its first pass.
  save_settings(state);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      if (!parse_settings_file(read_file(dir / "settings.json"))) ++torn;
    }
  });
  std::atomic<uint32_t> next{1};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        {
          auto s = state.settings.lock();
          // The number is drawn while the lock is held, so a later change to the record always
          // carries a higher number.
          s->detect_delay_secs = next++;
          // Makes the list 0 to 6 entries long, so files of different lengths follow each other
          // and a mix of two would show.
          s->ignored_apps.assign(s->detect_delay_secs % 7, "app.exe");
        }
        // Runs after the inner block has released the lock, so other writers can change the record
        // between a thread's change and its save.
        save_settings(state);
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();

  EXPECT_EQ(torn, 0);
  // Fails if a save that took an older copy of the record finishes after a newer one.
  EXPECT_EQ(read_file(dir / "settings.json"), serialize_settings(*state.settings.lock()));
  // Four threads with 25 rounds each draw the numbers 1 to 100, so the last change stores 100.
  EXPECT_EQ(state.settings.lock()->detect_delay_secs, 100u);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"});
}

// A failed write is only logged, but a poisoned lock makes the save throw: the record behind it
// may be half changed and is not to be written.
TEST(SettingsSave, PoisonedSettingsLockIsAFatalStop) {
  TempDir dir;
  AppState state;
  *state.settings_path.lock() = dir / "settings.json";
  state.settings.poison();
  EXPECT_THROW(save_settings(state), PanicError);
}

}  // namespace
}  // namespace velmor::app
