/*
 * Turns the settings record into JSON and back, and loads and saves the settings file for
 * AppState. Reading drives a SAX reader whose stack of frames decides what the next value may be;
 * it accepts an object by key or an array by position and starts from the defaults. Loading
 * publishes the record first and the file path second, and saving returns early while no path is
 * set. An unreadable file is moved aside; if that fails, loading leaves the path alone. The
 * settings_save mutex keeps loads and saves from touching the file at the same time.
 */
#include "app/settings.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>

#include "app/logging.hpp"
#include "app/product.hpp"
#include "app/state.hpp"
#include "linux/process.hpp"
#include "system/user_dirs.hpp"
#include "util/atomic_file.hpp"
#include "util/bounded_json.hpp"
#include "util/log.hpp"
#include "util/regular_file.hpp"
#include "util/unique_fd.hpp"

namespace velmor::app {

namespace {

using nlohmann::json;

// --- the reader -----------------------------------------------------------------

enum class FieldKind { Bool, U32, Text, OptionalText, TextList, AppList };

// Pairs a JSON key with the value shape that read_field demands for it.
struct FieldInfo {
  std::string_view key;
  FieldKind kind;
};

// The order is part of the format: a settings array is read by position, so inserting an entry in
// the middle would shift the meaning of every later value. The index is shared with field_ref and
// with the reader's seen_ bits, and the keys have to match those settings_to_json writes.
constexpr std::array<FieldInfo, kSettingsFieldCount> kFields{{
    {"lang", FieldKind::OptionalText},
    {"last_path", FieldKind::OptionalText},
    {"detect_meetings", FieldKind::Bool},
    {"onboarded", FieldKind::Bool},
    {"ignored_apps", FieldKind::TextList},
    {"custom_apps", FieldKind::AppList},
    {"recent_mic_apps", FieldKind::TextList},
    {"detect_delay_secs", FieldKind::U32},
    {"respect_focus", FieldKind::Bool},
    {"remind_before_mins", FieldKind::U32},
    {"floating_recorder", FieldKind::Bool},
    {"backup_days", FieldKind::U32},
    {"auto_update", FieldKind::Bool},
    {"notify_summary", FieldKind::Bool},
    {"menu_bar_title", FieldKind::Bool},
    {"show_in_dock", FieldKind::Bool},
    {"show_tray", FieldKind::Bool},
    {"auto_join", FieldKind::Bool},
    {"call_audio", FieldKind::Text},
    {"auto_notes", FieldKind::Bool},
    {"capture_shared_screens", FieldKind::Bool},
    {"keep_raw_mic", FieldKind::Bool},
    {"aec_engine", FieldKind::Text},
}};

using FieldRef = std::variant<bool*, uint32_t*, std::string*, std::optional<std::string>*,
                              std::vector<std::string>*, std::vector<CustomApp>*>;

// Maps an index of kFields to the member it fills. The pointer type has to fit the kind listed at
// that index, since read_field unpacks it with std::get, which throws on a mismatch. The default
// case serves index 22; callers keep the index below kSettingsFieldCount.
FieldRef field_ref(Settings& s, size_t index) {
  switch (index) {
    case 0:
      return &s.lang;
    case 1:
      return &s.last_path;
    case 2:
      return &s.detect_meetings;
    case 3:
      return &s.onboarded;
    case 4:
      return &s.ignored_apps;
    case 5:
      return &s.custom_apps;
    case 6:
      return &s.recent_mic_apps;
    case 7:
      return &s.detect_delay_secs;
    case 8:
      return &s.respect_focus;
    case 9:
      return &s.remind_before_mins;
    case 10:
      return &s.floating_recorder;
    case 11:
      return &s.backup_days;
    case 12:
      return &s.auto_update;
    case 13:
      return &s.notify_summary;
    case 14:
      return &s.menu_bar_title;
    case 15:
      return &s.show_in_dock;
    case 16:
      return &s.show_tray;
    case 17:
      return &s.auto_join;
    case 18:
      return &s.call_audio;
    case 19:
      return &s.auto_notes;
    case 20:
      return &s.capture_shared_screens;
    case 21:
      return &s.keep_raw_mic;
    default:
      return &s.aec_engine;
  }
}

// One JSON event of the reader, as the frames below see it.
struct Value {
  // The kind tells which payload counts: b for Bool, u for Unsigned, s for String. Negative and
  // Float carry no number because no setting accepts one. The string belongs to the parser, so it
  // has to be moved out during the callback.
  enum Kind { Null, Bool, Unsigned, Negative, Float, String, Object, Array } kind;
  bool b = false;
  uint64_t u = 0;
  std::string* s = nullptr;
};

// A SAX reader that builds the record while the parser walks the text, so that
// what a generic JSON value loses (duplicate keys, the written form of a
// number) can still be refused.
class SettingsReader final : public nlohmann::json_sax<json> {
 public:
  // Fields the text does not mention keep these defaults.
  Settings result = default_settings();
  // Set when the outermost object or array closes; a further value is then refused.
  bool done = false;
  std::string error;

  bool null() override { return on_value({Value::Null}); }
  bool boolean(bool v) override { return on_value({Value::Bool, v}); }
  // The parser uses this callback for integers written with a minus sign, so the value itself is
  // not needed to refuse them.
  bool number_integer(number_integer_t) override { return on_value({Value::Negative}); }
  bool number_unsigned(number_unsigned_t v) override {
    return on_value({Value::Unsigned, false, v});
  }
  // A number written as 5.0 arrives here and not as Unsigned, so a whole-number setting refuses
  // it.
  bool number_float(number_float_t, const string_t&) override { return on_value({Value::Float}); }
  bool string(string_t& v) override { return on_value({Value::String, false, 0, &v}); }
  bool binary(binary_t&) override { return fail("unexpected binary value"); }
  bool start_object(std::size_t) override { return on_value({Value::Object}); }
  bool start_array(std::size_t) override { return on_value({Value::Array}); }
  bool key(string_t& k) override;
  bool end_object() override;
  bool end_array() override;
  // When a callback has already failed with its own reason, fail keeps that one.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

 private:
  // Root waits for the outermost value. The two Settings kinds are the record's two written forms,
  // and AppObject and AppPair are the two forms of a custom app. Skip covers a whole unknown
  // value, however deep.
  enum class FrameKind {
    Root,
    SettingsObject,
    SettingsArray,
    TextList,
    AppList,
    AppObject,
    AppPair,
    Skip
  };
  // Remembers, between a key and its value, where the value goes; None means that no key is
  // waiting.
  enum class Member { None, Field, Id, Name, Skip };

  // The state of one open container. Which members matter depends on the kind, so index, for
  // example, is a field number in one frame and a count of values in another.
  struct Frame {
    explicit Frame(FrameKind k, size_t skip_depth = 0) : kind(k), depth(skip_depth) {}
    FrameKind kind;
    Member pending = Member::None;  // object frames: what the next value is for
    size_t index = 0;  // SettingsObject: pending field; SettingsArray/AppPair: values read
    size_t depth = 0;  // Skip: open containers
    // Points into result, which stays in place while the parser runs.
    std::vector<std::string>* texts = nullptr;
    CustomApp app;
    // Set when the key is seen, so they both catch a repeated key and prove completeness at the
    // closing bracket.
    bool has_id = false;
    bool has_name = false;
  };

  // Returning false makes the parser stop. The first reason is kept, since it is the closest to
  // the cause.
  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }
  // The stack is never empty, because no closing event pops the Root frame. The reference dies
  // when a frame is pushed or popped, so callers read what they need from it beforehand.
  Frame& top() { return stack_.back(); }
  // Enters the frame for an object or an array; anything else fails.
  bool open(const Value& v, FrameKind for_object, FrameKind for_array, const char* otherwise) {
    if (v.kind != Value::Object && v.kind != Value::Array) return fail(otherwise);
    stack_.emplace_back(v.kind == Value::Object ? for_object : for_array);
    return true;
  }
  // Closes the custom app being read and keeps it when it is complete.
  bool finish_app(bool complete, const char* otherwise) {
    if (!complete) return fail(otherwise);
    // The app lives inside the frame, so it has to be moved out before the pop destroys it.
    CustomApp app = std::move(top().app);
    stack_.pop_back();
    result.custom_apps.push_back(std::move(app));
    return true;
  }
  // Passes over the value of an unknown member, whatever it holds.
  bool skip(const Value& v) {
    // A plain value needs no frame, as it is over at once. A container starts at depth 1 for its
    // own opening bracket.
    if (v.kind == Value::Object || v.kind == Value::Array) stack_.emplace_back(FrameKind::Skip, 1);
    return true;
  }
  bool on_value(const Value& v);
  bool read_field(size_t index, const Value& v);

  // Starts with the Root frame, which stays at the bottom after the record has closed.
  std::vector<Frame> stack_{Frame(FrameKind::Root)};
  // One bit per entry of kFields, used for the object form only; positions in an array cannot
  // repeat.
  std::bitset<kSettingsFieldCount> seen_;
};

// Hands each value, or the opening of a container, to the rule of the innermost frame. Containers
// that are accepted push a frame of their own, and the matching end callback pops it.
bool SettingsReader::on_value(const Value& v) {
  if (done) return fail("more than one value");
  Frame& f = top();
  switch (f.kind) {
    case FrameKind::Root:
      return open(v, FrameKind::SettingsObject, FrameKind::SettingsArray,
                  "the settings are neither an object nor an array");

    case FrameKind::SettingsObject: {
      // Taking the pending member also clears it, so one key serves one value.
      Member m = std::exchange(f.pending, Member::None);
      if (m == Member::Skip) return skip(v);
      if (m != Member::Field) return fail("value without a key");
      return read_field(f.index, v);
    }

    case FrameKind::SettingsArray:
      // Indexes 0 to 22 are valid; a 24th value is refused before it could reach past kFields.
      if (f.index >= kSettingsFieldCount) return fail("more than 23 values");
      // The index is advanced before read_field runs, because that call may push a frame and
      // invalidate f.
      return read_field(f.index++, v);

    case FrameKind::TextList:
      if (v.kind != Value::String) return fail("a list element is not a text");
      // Moving empties the parser's string, which spares a copy of each list element.
      f.texts->push_back(std::move(*v.s));
      return true;

    case FrameKind::AppList:
      return open(v, FrameKind::AppObject, FrameKind::AppPair,
                  "a custom app is neither an object nor a pair");

    case FrameKind::AppObject: {
      Member m = std::exchange(f.pending, Member::None);
      if (m == Member::Skip) return skip(v);
      if (v.kind != Value::String) return fail("a custom app member is not a text");
      (m == Member::Id ? f.app.id : f.app.name) = std::move(*v.s);
      return true;
    }

    case FrameKind::AppPair:
      if (v.kind != Value::String) return fail("a custom app pair holds a non-text");
      // In ["a", "b", "c"] the third text arrives with index 2 and fails here; a pair that is too
      // short is caught in end_array.
      if (f.index >= 2) return fail("a custom app pair has more than two texts");
      (f.index++ == 0 ? f.app.id : f.app.name) = std::move(*v.s);
      return true;

    case FrameKind::Skip:
      // Only brackets matter: for an unknown member holding {"a": [1]} the depth goes 1, 2, 1, 0,
      // and the frame is popped at 0.
      if (v.kind == Value::Object || v.kind == Value::Array) ++f.depth;
      return true;
  }
  return fail("unexpected value");
}

// Checks the value against the field's kind and stores it. For a list, only the opening bracket is
// seen here: the list is emptied and a frame is pushed that collects the elements as they arrive.
bool SettingsReader::read_field(size_t index, const Value& v) {
  const FieldInfo& info = kFields[index];
  auto wrong = [&] { return fail("invalid value for " + std::string(info.key)); };
  FieldRef ref = field_ref(result, index);
  switch (info.kind) {
    case FieldKind::Bool:
      if (v.kind != Value::Bool) return wrong();
      *std::get<bool*>(ref) = v.b;
      return true;
    case FieldKind::U32:
      // The range check comes before the narrowing cast: 4294967295 is stored, while 4294967296 is
      // refused and not wrapped to 0.
      if (v.kind != Value::Unsigned || v.u > std::numeric_limits<uint32_t>::max()) return wrong();
      *std::get<uint32_t*>(ref) = static_cast<uint32_t>(v.u);
      return true;
    case FieldKind::Text:
      if (v.kind != Value::String) return wrong();
      *std::get<std::string*>(ref) = std::move(*v.s);
      return true;
    case FieldKind::OptionalText:
      // Null is a real value for these fields and clears them; for the other kinds it is an error.
      if (v.kind == Value::Null) {
        std::get<std::optional<std::string>*>(ref)->reset();
        return true;
      }
      if (v.kind != Value::String) return wrong();
      *std::get<std::optional<std::string>*>(ref) = std::move(*v.s);
      return true;
    case FieldKind::TextList: {
      if (v.kind != Value::Array) return wrong();
      auto* list = std::get<std::vector<std::string>*>(ref);
      // The list in the text replaces the default one and is not appended to it.
      list->clear();
      stack_.emplace_back(FrameKind::TextList);
      // Set after the push, so that top() is the new frame. Custom apps need no such pointer,
      // since finish_app appends to result directly.
      top().texts = list;
      return true;
    }
    case FieldKind::AppList:
      if (v.kind != Value::Array) return wrong();
      std::get<std::vector<CustomApp>*>(ref)->clear();
      stack_.emplace_back(FrameKind::AppList);
      return true;
  }
  return wrong();
}

// Decides what the next value is for. Known keys may appear once; unknown ones are accepted and
// their values passed over, so a file with extra members still loads.
bool SettingsReader::key(string_t& k) {
  Frame& f = top();
  switch (f.kind) {
    case FrameKind::SettingsObject:
      for (size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i].key == k) {
          // Refusing a repeat avoids silently choosing between two values for one setting.
          if (seen_[i]) return fail("duplicate key " + k);
          seen_[i] = true;
          f.pending = Member::Field;
          f.index = i;
          return true;
        }
      }
      f.pending = Member::Skip;
      return true;
    case FrameKind::AppObject:
      if (k == "id" || k == "name") {
        bool& seen = k == "id" ? f.has_id : f.has_name;
        if (seen) return fail("duplicate key " + k);
        seen = true;
        f.pending = k == "id" ? Member::Id : Member::Name;
      } else {
        f.pending = Member::Skip;
      }
      return true;
    case FrameKind::Skip:
      // Keys inside an unknown value are not examined, so repeats there do no harm.
      return true;
    default:
      return fail("unexpected key");
  }
}

bool SettingsReader::end_object() {
  Frame& f = top();
  switch (f.kind) {
    case FrameKind::Skip:
      if (--f.depth == 0) stack_.pop_back();
      return true;
    case FrameKind::AppObject:
      // Both keys have to be present, in either order; an empty object is refused.
      return finish_app(f.has_id && f.has_name, "a custom app lacks id or name");
    case FrameKind::SettingsObject:
      stack_.pop_back();
      done = true;
      return true;
    default:
      return fail("unexpected end of object");
  }
}

// A settings array may end early: ["de", null, true] sets lang, clears last_path, turns
// detect_meetings on and leaves the other 20 fields at their defaults.
bool SettingsReader::end_array() {
  Frame& f = top();
  switch (f.kind) {
    case FrameKind::Skip:
      if (--f.depth == 0) stack_.pop_back();
      return true;
    case FrameKind::TextList:
    case FrameKind::AppList:
      stack_.pop_back();
      return true;
    case FrameKind::AppPair:
      return finish_app(f.index == 2, "a custom app pair needs two texts");
    case FrameKind::SettingsArray:
      stack_.pop_back();
      done = true;
      return true;
    default:
      return fail("unexpected end of array");
  }
}

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Shared by both parse functions. whole_text adds the NUL check and is handed on to the bounded
// parser.
Result<Settings> read_settings(std::string_view text, bool whole_text) {
  // The JSON parser would step over a byte-order mark; the file format has none.
  size_t start = 0;
  while (start < text.size() && is_json_space(text[start])) ++start;
  // Empty text and text of nothing but white space end here.
  if (start == text.size()) return fail("no settings value");
  if (text[start] != '{' && text[start] != '[')
    return fail("the settings are neither an object nor an array");
  // The parser takes a NUL byte for the end of the text; JSON never holds
  // one, so whatever followed it would be dropped unseen.
  if (whole_text && text.find('\0') != std::string_view::npos)
    return fail("a NUL byte in the settings");

  SettingsReader reader;
  // No depth limit: the reader builds no value, and it passes over an unknown
  // member's value by counting its brackets, so a value nested however deep
  // costs a counter, not the stack. The known keys' values have a fixed
  // shape, and anything deeper fails their own rules.
  const JsonLimits limits{kMaxSettingsFileBytes, std::numeric_limits<size_t>::max()};
  auto walked = sax_parse_bounded<json>(text.substr(start), reader, limits, {whole_text});
  if (!walked) {
    // The reader's own message names the setting or rule at fault, so it goes before the parser's
    // general one.
    return fail(reader.error.empty() ? walked.error().describe(limits) : reader.error);
  }
  if (!reader.done) return fail("malformed settings");
  // The explicit move matters: returning a member of a local object would otherwise copy the
  // record.
  return std::move(reader.result);
}

// --- the writer -------------------------------------------------------------------

// Replaces `file` with `bytes` in one step. A new settings file, like its
// replacements, is readable by the user alone.
Status replace_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path dir = file.parent_path();
  // A bare file name has an empty parent path, which stands for the current directory. The folder
  // has to exist already; save_settings tries to create it first.
  UniqueFd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return fail(os_error_text(errno));
  auto replaced = replace_file_at(dfd.get(), dir, file.filename().string(), bytes,
                                  ReplacedFileMode{0600, false});
  if (!replaced) return fail(os_error_text(replaced.error().error));
  return {};
}

// The settings file's bytes. Only a regular file of at most
// kMaxSettingsFileBytes is read: a pipe, a device or a huge file in its
// place is unreadable, not a reason to wait or to fill the memory.
Result<std::string> read_settings_bytes(const std::filesystem::path& file, bool& missing) {
  // Becomes true only when stat reports ENOENT. The caller treats that as a normal first start,
  // and any other failure as a file worth keeping.
  missing = false;
  auto unreadable = [](std::string why) { return Result<std::string>(fail(std::move(why))); };
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted. Checking the type first
  // also gives pipes and devices a clear message.
  if (::stat(file.c_str(), &st) != 0) {
    missing = errno == ENOENT;
    return unreadable(os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");
  auto bytes = read_regular_file_bytes(file, kMaxSettingsFileBytes);
  if (bytes) return std::move(bytes).value();
  if (bytes.error().kind == RegularFileFailure::Kind::System)
    return unreadable(os_error_text(bytes.error().error));
  return unreadable(describe(bytes.error(), kMaxSettingsFileBytes));
}

// Moves an unreadable settings file aside under the first free name of
// "settings.json.bad", "settings.json.bad.2", …, so that an earlier one is
// kept. Answers the name used, or the errno value of the failure.
std::variant<std::filesystem::path, int> move_aside(const std::filesystem::path& folder,
                                                    const std::filesystem::path& file) {
  // The number of names tried is bounded, so a folder full of old files ends in EEXIST below.
  for (unsigned n = 1; n <= kMaxBadSettingsFiles; ++n) {
    std::string name(kBadSettingsFileName);
    if (n > 1) name += "." + std::to_string(n);
    const std::filesystem::path aside = folder / name;
    // RENAME_NOREPLACE lets the kernel test and rename in one step, so an earlier file under that
    // name is not overwritten.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return aside;
    if (errno == EEXIST) continue;
    // These two codes mean that the flag or the call is not supported here; other errors would not
    // improve with another name.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot refuse to replace: look first.
    struct stat st {};
    // lstat also counts a dangling link as a name in use, which stat would report as free.
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(file.c_str(), aside.c_str()) == 0) return aside;
    return errno;
  }
  return EEXIST;
}

}  // namespace

Settings default_settings() {
  return Settings{};
}

// For text where a NUL byte is not checked for; settings files go through parse_settings_file.
Result<Settings> parse_settings(std::string_view text) {
  return read_settings(text, false);
}

Result<Settings> parse_settings_file(std::string_view text) {
  return read_settings(text, true);
}

// Writes the object form, with every key in the order of kFields; the ordered type keeps that
// order. A key spelled differently from the table would be passed over as unknown on the next
// load, and the setting would fall back to its default.
nlohmann::ordered_json settings_to_json(const Settings& s) {
  using ordered = nlohmann::ordered_json;
  auto optional_text = [](const std::optional<std::string>& v) {
    // The reader turns this null back into an absent value.
    return v ? ordered(*v) : ordered(nullptr);
  };
  ordered apps = ordered::array();
  for (const auto& app : s.custom_apps) {
    ordered a = ordered::object();
    a["id"] = app.id;
    a["name"] = app.name;
    apps.push_back(std::move(a));
  }
  ordered j = ordered::object();
  j["lang"] = optional_text(s.lang);
  j["last_path"] = optional_text(s.last_path);
  j["detect_meetings"] = s.detect_meetings;
  j["onboarded"] = s.onboarded;
  j["ignored_apps"] = s.ignored_apps;
  j["custom_apps"] = std::move(apps);
  j["recent_mic_apps"] = s.recent_mic_apps;
  j["detect_delay_secs"] = s.detect_delay_secs;
  j["respect_focus"] = s.respect_focus;
  j["remind_before_mins"] = s.remind_before_mins;
  j["floating_recorder"] = s.floating_recorder;
  j["backup_days"] = s.backup_days;
  j["auto_update"] = s.auto_update;
  j["notify_summary"] = s.notify_summary;
  j["menu_bar_title"] = s.menu_bar_title;
  j["show_in_dock"] = s.show_in_dock;
  j["show_tray"] = s.show_tray;
  j["auto_join"] = s.auto_join;
  j["call_audio"] = s.call_audio;
  j["auto_notes"] = s.auto_notes;
  j["capture_shared_screens"] = s.capture_shared_screens;
  j["keep_raw_mic"] = s.keep_raw_mic;
  j["aec_engine"] = s.aec_engine;
  return j;
}

// Indents by two spaces and leaves non-ASCII characters unescaped. With its default error handler,
// dump would throw on invalid UTF-8.
std::string serialize_settings(const Settings& s) {
  // Texts that are not valid UTF-8 cannot be written as JSON; they get the
  // replacement sign rather than losing the whole save.
  return settings_to_json(s).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Lets through the two listed words, compared exactly; an absent or different value gives nothing.
std::optional<std::string> parse_call_audio(const std::optional<std::string>& value) {
  if (value && (*value == "meeting_apps" || *value == "system")) return value;
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir(const system::EnvLookup& env) {
  auto config = system::user_dir(system::UserDir::Config, env);
  if (!config) return std::nullopt;
  return *config / kAppIdentifier;
}

// Without a folder the state is left untouched. A missing file gives the defaults without a
// warning, and the path is still set, so the next save creates the file.
void load_settings(AppState& state, const std::optional<std::filesystem::path>& folder) {
  if (!folder) return;
  std::filesystem::path file = *folder / kSettingsFileName;
  Settings settings = default_settings();
  bool keep_file = false;
  {
    // No save may replace the file while an unreadable one is being moved aside.
    std::lock_guard save(state.settings_save);
    bool missing = false;
    auto text = read_settings_bytes(file, missing);
    Result<Settings> parsed =
        text ? parse_settings_file(*text) : Result<Settings>(fail(text.error()));
    if (parsed) {
      settings = std::move(*parsed);
    } else if (!missing) {
      std::vector<log::Field> fields{log::f("error", parsed.error().text),
                                     log::f("path", file.string())};
      auto moved = move_aside(*folder, file);
      if (auto* aside = std::get_if<std::filesystem::path>(&moved)) {
        fields.push_back(log::f("moved_to", aside->string()));
      } else {
        // The unreadable file is still in place: no save of this run may
        // replace it, or the user's settings would be lost for good.
        fields.push_back(log::f("move_error", os_error_text(std::get<int>(moved))));
        keep_file = true;
      }
      log::warn(kLogTargetState, "could not read settings, using the defaults", std::move(fields));
    }
  }
  *lock_part(state.settings, "settings") = std::move(settings);
  // Set last on purpose: a save that runs before this finds no new path to write to. In the other
  // order it could write the record from before the load over the user's file.
  if (!keep_file) *lock_part(state.settings_path, "settings_path") = file;
}

void save_settings(AppState& state) {
  // Held from taking the snapshot to replacing the file, so an older snapshot cannot land on top
  // of a newer one.
  std::lock_guard save(state.settings_save);
  std::optional<std::filesystem::path> path = *lock_part(state.settings_path, "settings_path");
  if (!path) return;
  // The settings lock lasts for this statement only, so other threads can use the settings during
  // the slower disk work.
  std::string text = serialize_settings(*lock_part(state.settings, "settings"));

  // The error is dropped because a folder that is still absent makes replace_file fail, and that
  // failure is logged.
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  if (auto st = replace_file(*path, text); !st) {
    log::warn(kLogTargetState, "could not save settings", {log::f("error", st.error().text)});
  }
}

}  // namespace velmor::app
