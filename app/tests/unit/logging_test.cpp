/*
 * Checks logging from the filter variable to the bytes on disk: which events pass, how a line is
 * laid out, which daily file it lands in, and what a panic leaves behind. Times are passed in as
 * fixed values and files go to temporary folders, so expected lines and names can be written out
 * in full. Events are built by a small helper, sent through a sink and compared with the
 * formatter's own output, whose layout has separate tests. A planted pipe or link takes the place
 * of a log file where the writers must refuse without waiting. The panic tests replace the
 * process-wide hook and put it back afterwards.
 */
#include "app/logging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include "unit/fake_shell_launcher.hpp"

#include <fcntl.h>
#include <spdlog/sinks/sink.h>

#include <functional>
#include <future>
#include <thread>

#include "app/os.hpp"
#include "test_support.hpp"
#include "util/thread.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Runs the test in a fixed time zone (POSIX form, so no zone database is needed).
class FixedZone {
 public:
  // TZ is set by the member before the body runs, and tzset() then makes the C library read it; in
  // the other order the old zone would be loaded.
  explicit FixedZone(const char* tz) : env_("TZ", tz) { tzset(); }
  ~FixedZone() { tzset(); }

 private:
  ScopedEnv env_;
};

// Plain calendar arithmetic in UTC, untouched by the zone a test sets. The fraction needs an
// explicit cast because the clock's own unit may be coarser than a nanosecond.
SystemTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, nanoseconds frac = 0ns) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
         duration_cast<SystemTime::duration>(frac);
}

// Takes the time as an argument, so a test can place an event on either side of midnight and
// predict its line exactly.
log::Event event(log::Level level, std::string target, std::string message,
                 std::vector<log::Field> fields, SystemTime time) {
  return log::Event{level, std::move(target), std::move(message), std::move(fields), time};
}

// --- filter ------------------------------------------------------------------------

struct FilterCase {
  // Absent and empty are different inputs: absent selects the default filter, empty lets nothing
  // through.
  std::optional<std::string> variable;
  log::Level level;
  std::string target;
  bool passes;
};

TEST(LogFilter, DirectivesFromTheVariable) {
  using L = log::Level;
  const std::vector<FilterCase> cases = {
      // Absent: the system's own code from info, the platform layers from warn.
      {std::nullopt, L::Info, "velmor_desktop::state", true},
      {std::nullopt, L::Debug, "velmor_desktop::state", false},
      {std::nullopt, L::Info, "velmor_framework", false},
      {std::nullopt, L::Warn, "velmor_framework", true},
      {std::nullopt, L::Info, "velmor_framework::webview", false},
      {std::nullopt, L::Info, "curl::util", false},
      {std::nullopt, L::Error, "ort", true},
      {std::nullopt, L::Info, "audio_actual::mic", true},
      // Empty: nothing at all.
      {"", L::Error, "velmor_desktop::logging", false},
      // Any bad item: the default filter, not the valid half.
      {"debug,bogus", L::Debug, "velmor_desktop::state", false},
      {"debug,bogus", L::Warn, "velmor_framework", true},
      {"debug,bogus", L::Info, "velmor_framework", false},
      {"velmor_desktop=loud", L::Info, "velmor_desktop::state", true},
      {" info", L::Info, "velmor_framework", false},
      {"=info", L::Info, "velmor_framework", false},
      {"velmor_desktop", L::Info, "velmor_framework", false},
      {"\xff", L::Info, "velmor_framework", false},
      // Valid directives: the most specific one decides; no match means no.
      {"debug", L::Debug, "velmor_framework", true},
      {"DEBUG", L::Debug, "velmor_framework", true},
      {",,warn,,", L::Warn, "x", true},
      {",,warn,,", L::Info, "x", false},
      {"warn,velmor_desktop::state=trace", L::Trace, "velmor_desktop::state", true},
      {"warn,velmor_desktop::state=trace", L::Info, "velmor_desktop::os", false},
      {"velmor_desktop=error,velmor_desktop::os=debug", L::Debug, "velmor_desktop::os", true},
      {"velmor_desktop::os=debug,velmor_desktop=error", L::Warn, "velmor_desktop::state", false},
      {"velmor_desktop=debug", L::Error, "audio_actual::mic", false},
  };
  for (const auto& c : cases) {
    // For "velmor_desktop::os=debug,velmor_desktop=error" and target velmor_desktop::state, the
    // first directive does not match and the second allows errors only, so a warning is refused.
    // Swapping the two changes nothing, since the choice goes by how specific a directive is and
    // not by its place.
    LogFilter filter = log_filter_from_env(c.variable);
    EXPECT_EQ(filter.enabled(c.level, c.target), c.passes)
        << "SPDLOG_LEVEL=" << c.variable.value_or("<absent>") << " target " << c.target << " level "
        << static_cast<int>(c.level);
  }
}

// Ties the target constants to the default filter: renaming a target in one place alone would let
// its info lines through and fail here.
TEST(LogFilter, DefaultNamesSevenPlatformTargetsAtWarn) {
  auto filter = parse_log_filter(DEFAULT_LOG_FILTER);
  ASSERT_TRUE(filter);
  for (auto target : {kLogTargetEventLoop, kLogTargetWebView, kLogTargetFramework, kLogTargetHttp,
                      kLogTargetHttpUtil, kLogTargetHttpClient, kLogTargetOnnxRuntime}) {
    EXPECT_FALSE(filter->enabled(log::Level::Info, target)) << target;
    EXPECT_TRUE(filter->enabled(log::Level::Warn, target)) << target;
  }
  // Seven commas separate eight directives: one for each of the seven targets and one more. Adding
  // a target means changing this count and the list above.
  EXPECT_EQ(std::count(DEFAULT_LOG_FILTER.begin(), DEFAULT_LOG_FILTER.end(), ','), 7);
  // A space would make an item invalid, as the " info" case shows, and the default is what invalid
  // filters fall back to.
  EXPECT_EQ(DEFAULT_LOG_FILTER.find(' '), std::string_view::npos);
}

// --- line format -------------------------------------------------------------------

TEST(LogLine, LayoutLevelsAndFieldForms) {
  FixedZone zone("UTC0");
  // One nanosecond short of 43 ms: the expected .042 shows that the milliseconds are cut off, not
  // rounded.
  SystemTime t = utc(2024, 3, 9, 7, 5, 3, 42999999ns);
  // Level names are padded on the left to five characters, which keeps the targets in one column.
  const std::vector<std::pair<log::Level, std::string>> levels = {
      {log::Level::Trace, "TRACE"}, {log::Level::Debug, "DEBUG"}, {log::Level::Info, " INFO"},
      {log::Level::Warn, " WARN"},  {log::Level::Error, "ERROR"},
  };
  for (const auto& [level, column] : levels) {
    EXPECT_EQ(format_log_line(event(level, "velmor_desktop::os", "could not open x", {}, t)),
              "2024-03-09 07:05:03.042 " + column + " velmor_desktop::os: could not open x\n");
  }
  std::optional<std::string> device = "mic \"A\"";
  // Text fields are quoted, with quotes, backslashes and line breaks escaped, so that a value
  // cannot break the line in two. Numbers and booleans stand bare, and an optional that holds a
  // value is wrapped in Some(...). The message itself is written as it is.
  EXPECT_EQ(
      format_log_line(event(log::Level::Warn, "velmor_desktop::state", "could not save settings",
                            {log::f("error", "disk \"full\"\\\n"), log::f("count", 3),
                             log::f("ok", false), log::f("device", device)},
                            t)),
      "2024-03-09 07:05:03.042  WARN velmor_desktop::state: could not save settings "
      "error=\"disk \\\"full\\\"\\\\\\n\" count=3 ok=false device=Some(\"mic \\\"A\\\"\")\n");
}

TEST(LogLine, TimeIsLocal) {
  // POSIX zone texts count westwards, so the minus sign means nine hours ahead of UTC: 23:30
  // becomes 08:30 on the next day. EST5 below lies five hours behind, and 02:00 on 1 January
  // becomes 21:00 of the year before.
  FixedZone zone("JST-9");
  EXPECT_EQ(format_log_time(utc(2024, 3, 9, 23, 30, 0)), "2024-03-10 08:30:00.000 ");
  FixedZone west("EST5");
  EXPECT_EQ(format_log_time(utc(2024, 1, 1, 2, 0, 0, 5ms)), "2023-12-31 21:00:00.005 ");
}

// --- daily file --------------------------------------------------------------------

TEST(DailyLogFile, NamedByTheUtcDateAndSwitchedWhenItChanges) {
  FixedZone zone("JST-9");  // local date runs a day ahead of UTC late in the UTC day
  TempDir dir;
  fs::path logs = dir / "Velmor" / "logs";
  // In the zone set above this is already 08:30 on 10 March, so a file named by the local date
  // would be called 2024-03-10 and fail the check below.
  SystemTime start = utc(2024, 3, 9, 23, 30, 0);
  auto file = make_daily_log_sink(logs, start);
  ASSERT_TRUE(file) << "creates the folder and today's file";
  ASSERT_TRUE(fs::exists(logs / "velmor.2024-03-09.log"));

  log::Sink sink = make_log_sink({file});
  auto first = event(log::Level::Info, "velmor_desktop::logging", "Velmor started",
                     {log::f("os", "linux")}, start + 1s);
  // 29 minutes after the start is 23:59 UTC and 31 minutes is 00:01, one line on each side of the
  // switch. The event's own time decides the file, not the time at which the test runs.
  auto second = event(log::Level::Warn, "velmor_desktop::os", "late", {}, start + 29min);
  auto next_day = event(log::Level::Info, "velmor_desktop::os", "new day", {}, start + 31min);
  sink(first);
  sink(second);
  sink(next_day);
  // Read while the sink is still open, so each line must have reached the file by the time the
  // sink call returns.
  EXPECT_EQ(read_file(logs / "velmor.2024-03-09.log"),
            format_log_line(first) + format_log_line(second));
  EXPECT_EQ(read_file(logs / "velmor.2024-03-10.log"), format_log_line(next_day));

  // A second start on the same day appends.
  auto again = make_daily_log_sink(logs, start + 40min);
  ASSERT_TRUE(again);
  auto later =
      event(log::Level::Info, "velmor_desktop::logging", "Velmor started", {}, start + 41min);
  make_log_sink({again})(later);
  EXPECT_EQ(read_file(logs / "velmor.2024-03-10.log"),
            format_log_line(next_day) + format_log_line(later));
}

TEST(DailyLogFile, UnopenableFolderGivesNoFileWriter) {
  TempDir dir;
  write_file(dir / "not-a-folder", "x");
  // A regular file stands where a parent folder is needed, so the folder cannot be made. The
  // answer is a null sink, not an exception, and the caller has to check for it.
  EXPECT_EQ(make_daily_log_sink(dir / "not-a-folder" / "logs", utc(2024, 3, 9, 0, 0, 0)), nullptr);
}

// The five that stay include today's new file, so four of the six old ones survive. The first two
// created, 01-05 and 01-01, go. Pruning by name would have removed 01-01 and 01-02 instead, which
// the expected list rules out.
TEST(DailyLogFile, PruningKeepsFiveByCreationTime) {
  TempDir dir;
  // Created in this order; the names sort differently on purpose.
  const std::vector<std::string> old = {"velmor.2024-01-05.log", "velmor.2024-01-01.log",
                                        "velmor.2024-01-04.log", "velmor.2024-01-02.log",
                                        "velmor.2024-01-06.log", "velmor.2024-01-03.log"};
  for (size_t i = 0; i < old.size(); ++i) {
    write_file(dir / old[i], "old\n");
    // Creation stamps come from a coarse clock; keep them apart.
    std::this_thread::sleep_for(10ms);
  }
  // None of these five entries may be counted or removed. Three have names that do not fit; the
  // folder and the link fit the pattern but are not regular files.
  write_file(dir / "panic.log", "p\n");
  write_file(dir / "other.log", "o\n");
  write_file(dir / "velmor.notes.txt", "n\n");
  fs::create_directory(dir / "velmor.folder.log");
  // Points at the oldest file, which pruning deletes. The link then leads nowhere but is still
  // listed, which shows that it was neither followed nor removed.
  fs::create_symlink(dir / old[0], dir / "velmor.link.log");

  // Pruning happens as part of making the sink; nothing else in this test asks for it.
  auto file = make_daily_log_sink(dir.path(), utc(2024, 3, 9, 12, 0, 0));
  ASSERT_TRUE(file);

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{
                      "other.log", "panic.log", "velmor.2024-01-02.log", "velmor.2024-01-03.log",
                      "velmor.2024-01-04.log", "velmor.2024-01-06.log", "velmor.2024-03-09.log",
                      "velmor.folder.log", "velmor.link.log", "velmor.notes.txt"}));
}

TEST(DailyLogFile, FewerThanFiveFilesAreAllKept) {
  TempDir dir;
  for (auto name : {"velmor.2024-01-01.log", "velmor.2024-01-02.log", "velmor.2024-01-03.log"}) {
    write_file(dir / name, "old\n");
  }
  ASSERT_TRUE(make_daily_log_sink(dir.path(), utc(2024, 3, 9, 12, 0, 0)));
  // Three old files and today's make four, below the limit of five.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

// What may stand where a log file goes instead of a regular file: a pipe
// (read by somebody or by nobody) or a link (to a file or to nothing).
class NotALogFile {
 public:
  // name() uses the value as an index into its list of texts, so both must keep the same order; a
  // new kind also has to be added to kKinds to be tested.
  enum class Kind { IdlePipe, ReadPipe, LinkToFile, LinkToNothing };
  static constexpr Kind kKinds[] = {Kind::IdlePipe, Kind::ReadPipe, Kind::LinkToFile,
                                    Kind::LinkToNothing};

  // Puts the obstacle at `path` at once; the target of a link goes into `elsewhere` under a name
  // that does not look like a log file.
  NotALogFile(Kind kind, const fs::path& path, const fs::path& elsewhere)
      : kind_(kind), path_(path), target_(elsewhere / "target") {
    switch (kind) {
      case Kind::IdlePipe:
      case Kind::ReadPipe:
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // Without O_NONBLOCK this open would itself wait for a writer. With a reader present a
        // writer's open succeeds at once, so here the refusal has to rest on the kind of file, not
        // on a failing open.
        if (kind == Kind::ReadPipe) reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        break;
      case Kind::LinkToFile:
        write_file(target_, "mine\n");
        fs::create_symlink(target_, path);
        break;
      case Kind::LinkToNothing:
        // An open that follows the link and may create files would make the target; untouched()
        // looks for exactly that.
        fs::create_symlink(target_, path);
        break;
    }
  }
  ~NotALogFile() {
    if (reader_ >= 0) ::close(reader_);
  }

  std::string name() const {
    constexpr const char* kNames[] = {"a pipe nobody reads", "a pipe somebody reads",
                                      "a link to a file", "a link to nothing"};
    return kNames[static_cast<int>(kind_)];
  }

  // Runs `work` on a thread of its own. Where it waits in an open of the pipe
  // (for a reader), a reader is opened after a while to let it go, and the
  // answer is false.
  bool finishes_at_once(std::function<void()> work) {
    // The launch policy matters: a deferred task would not start until it was waited for, and
    // wait_for would not report it as ready.
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(10s) == std::future_status::ready) return true;
    // An open for writing on a pipe without a reader blocks, and opening the reading end releases
    // it. On a link to nothing this open fails, hence the check before the close.
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    // The work refers to variables of the calling test, so this function must not return while it
    // is still running.
    done.wait();
    if (reader >= 0) ::close(reader);
    return false;
  }

  // Nothing reached whatever the log file's name led to.
  bool untouched() const {
    char byte;
    // Data in the pipe is the one sign of a write: with no writer the read gives 0, and with a
    // silent one it gives -1 because the descriptor does not block.
    if (reader_ >= 0 && ::read(reader_, &byte, 1) > 0) return false;
    if (kind_ == Kind::LinkToFile) return read_file(target_) == "mine\n";
    // Asks about the target itself, without following links: the file must not have been created
    // through the link.
    if (kind_ == Kind::LinkToNothing) return !fs::exists(fs::symlink_status(target_));
    // For both pipes: the entry must still be a pipe, so replacing it with a regular file counts
    // as touching it.
    return fs::is_fifo(fs::symlink_status(path_));
  }

 private:
  Kind kind_;
  fs::path path_;
  fs::path target_;
  int reader_ = -1;
};

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Moves on by one character after a match, so overlapping matches count separately: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DailyLogFile, OnlyARegularFileIsTodaysFileAndTheRefusalIsSaidOnce) {
  for (auto kind : NotALogFile::kKinds) {
    TempDir dir;
    fs::create_directories(dir / "logs");
    const fs::path today = dir / "logs" / "velmor.2024-03-09.log";
    NotALogFile planted(kind, today, dir.path());
    ::testing::internal::CaptureStderr();
    // Filled in on the other thread. finishes_at_once() waits for the work on both of its paths,
    // so the value can be read afterwards without a lock.
    std::shared_ptr<spdlog::sinks::sink> sink;
    const bool at_once = planted.finishes_at_once(
        [&] { sink = make_daily_log_sink(dir / "logs", utc(2024, 3, 9, 12, 0, 0)); });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(at_once) << planted.name() << ": the start waited on the log file";
    EXPECT_EQ(sink, nullptr) << planted.name() << ": standard output alone is written";
    EXPECT_TRUE(planted.untouched()) << planted.name();
    // Matches up to the colon before the reason, since the system's error text differs from one
    // kind to the next.
    EXPECT_EQ(count_of(said, "could not open the log file " + today.string() + ": "), 1u)
        << planted.name() << ": " << said;
    EXPECT_NE(said.find("logging to standard output only"), std::string::npos) << said;
  }
}

TEST(DailyLogFile, OnlyARegularFileIsTheNextDaysFileAndTheRefusalIsSaidOnce) {
  for (auto kind : NotALogFile::kKinds) {
    TempDir dir;
    // One minute before midnight UTC: the first event goes to 9 March, and those at 2 and 3
    // minutes later, 00:01 and 00:02, belong to 10 March.
    const SystemTime start = utc(2024, 3, 9, 23, 59, 0);
    auto file = make_daily_log_sink(dir.path(), start);
    ASSERT_TRUE(file);
    log::Sink sink = make_log_sink({file});
    const auto before = event(log::Level::Info, "velmor_desktop::os", "before", {}, start);
    sink(before);

    const fs::path next_day = dir / "velmor.2024-03-10.log";
    // Planted after the first day's file is in use, so the refusal happens in the middle of a
    // running sink and not at the start.
    NotALogFile planted(kind, next_day, dir.path());
    const auto after = event(log::Level::Info, "velmor_desktop::os", "after", {}, start + 2min);
    const auto later = event(log::Level::Info, "velmor_desktop::os", "later", {}, start + 3min);
    ::testing::internal::CaptureStderr();
    // Two lines are sent because the second is the test of "once": a sink that reported the
    // refusal for each line would say it twice.
    const bool at_once = planted.finishes_at_once([&] {
      sink(after);
      sink(later);
    });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(at_once) << planted.name() << ": the first line of the day waited";
    EXPECT_TRUE(planted.untouched()) << planted.name();
    EXPECT_EQ(read_file(dir / "velmor.2024-03-09.log"),
              format_log_line(before) + format_log_line(after) + format_log_line(later))
        << planted.name() << ": the lines go on in the previous day's file";
    EXPECT_EQ(count_of(said, "could not open the log file " + next_day.string() + ": "), 1u)
        << planted.name() << ": " << said;
  }
}

// --- logs folder ---------------------------------------------------------------------

TEST(LogsFolder, LocalAppDataWhenAbsoluteElseXdgState) {
  const std::vector<std::pair<std::map<std::string, std::string, std::less<>>, fs::path>> cases = {
      {{{"LOCALAPPDATA", "/data/local"}, {"HOME", "/home/u"}}, "/data/local/Velmor/logs"},
      {{{"LOCALAPPDATA", ""}, {"HOME", "/home/u"}}, "/home/u/.local/state/Velmor/logs"},
      {{{"LOCALAPPDATA", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/state/Velmor/logs"},
      {{{"XDG_STATE_HOME", "/state"}, {"HOME", "/home/u"}}, "/state/Velmor/logs"},
      {{{"XDG_STATE_HOME", "st"}, {"HOME", "/home/u"}}, "/home/u/.local/state/Velmor/logs"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/state/Velmor/logs"},
  };
  // Each value counts only as an absolute path; an empty or relative one is treated as not set,
  // and the search ends at .local/state under HOME. The environment is passed in, so the real one
  // plays no part.
  for (const auto& [vars, expected] : cases) {
    auto dir = logs_dir(system::fixed_environment(vars));
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, expected);
  }
}

using testing::RecordingLauncher;

TEST(LogsFolder, OpeningCreatesTheFolderAndHandsItToTheShell) {
  TempDir dir;
  // open_logs_folder() takes no argument and reads the process environment, so the variable is
  // really set here, for the length of the test.
  ScopedEnv local("LOCALAPPDATA", (dir / "local with space").string());
  auto launcher = std::make_shared<RecordingLauncher>();
  // Puts the recorder in place of the desktop's opener, so the test opens no window.
  ScopedShellLauncher scoped(launcher);
  open_logs_folder();
  fs::path logs = dir / "local with space" / "Velmor" / "logs";
  EXPECT_TRUE(fs::is_directory(logs));
  // The launcher gets the plain path, with its spaces neither quoted nor escaped.
  EXPECT_EQ(launcher->targets, std::vector<std::string>{logs.string()});
}

// --- panic record --------------------------------------------------------------------

struct PanicCase {
  // A POSIX zone text, since the record shows local time with its offset from UTC.
  const char* zone;
  SystemTime time;
  std::optional<std::string> thread;
  // Without a message the head ends right after the position, with no colon and no text line.
  std::optional<std::string> message;
  std::string expected_head;  // everything before the stack trace
};

// The fraction takes as many groups of three digits as it needs: none for a whole second, .042 for
// 42 ms, .042001 for 42001 us and .042000001 for 42000001 ns. IST-5:30 turns 07:05:03 into
// 12:35:03+05:30. A missing thread name is written as "?".
TEST(PanicRecord, TimeThreadAndFailureText) {
  SystemTime second = utc(2024, 3, 9, 7, 5, 3);
  const std::vector<PanicCase> cases = {
      {"UTC0", second, "main", "boom",
       "2024-03-09T07:05:03+00:00 velmor-desktop v0.7.5 [main] panicked at app/src/x.cpp:12:7:\n"
       "boom\n"},
      {"UTC0", second + 42ms, std::nullopt, "boom",
       "2024-03-09T07:05:03.042+00:00 velmor-desktop v0.7.5 [?] panicked at app/src/x.cpp:12:7:\n"
       "boom\n"},
      {"UTC0", second + 42001us, "velmor-detect", std::nullopt,
       "2024-03-09T07:05:03.042001+00:00 velmor-desktop v0.7.5 [velmor-detect] panicked at "
       "app/src/x.cpp:12:7\n"},
      {"EST5", second + 42000001ns, "a thread with a name longer than fifteen bytes", "x",
       "2024-03-09T02:05:03.042000001-05:00 velmor-desktop v0.7.5 "
       "[a thread with a name longer than fifteen bytes] panicked at app/src/x.cpp:12:7:\nx\n"},
      {"IST-5:30", second, "main", "multi\nline",
       "2024-03-09T12:35:03+05:30 velmor-desktop v0.7.5 [main] panicked at app/src/x.cpp:12:7:\n"
       "multi\nline\n"},
  };
  for (const auto& c : cases) {
    FixedZone zone(c.zone);
    PanicInfo info{"app/src/x.cpp", 12, 7, c.message};
    // The trace is passed without a final line break; the record adds it, and then the empty line
    // that separates records.
    EXPECT_EQ(format_panic_record(info, c.time, c.thread, "   0: frame\n   1: frame"),
              c.expected_head + "   0: frame\n   1: frame\n\n");
  }
}

TEST(PanicRecord, OnlyARegularPanicLogIsAppendedTo) {
  for (auto kind : NotALogFile::kKinds) {
    TempDir dir;
    NotALogFile planted(kind, dir / "panic.log", dir.path());
    // The record is written by the thread that is failing, so an open that waits for a reader
    // would leave the program hanging instead of ending.
    EXPECT_TRUE(planted.finishes_at_once([&] { append_panic_record(dir.path(), "record\n"); }))
        << planted.name() << ": the failing thread waited on panic.log";
    EXPECT_TRUE(planted.untouched()) << planted.name();
  }
}

// The panic hook belongs to the whole process, and the hooks set below refer to variables of the
// test body. TearDown puts the earlier hook back, so later tests do not call into variables that
// are gone.
class PanicHookTest : public ::testing::Test {
 protected:
  void SetUp() override { original_ = take_panic_hook(); }
  void TearDown() override { set_panic_hook(original_); }

 private:
  PanicHook original_;
};

TEST_F(PanicHookTest, RecordIsAppendedThenThePreviousHookRuns) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  fs::path panic_log = dir / "Velmor" / "logs" / "panic.log";
  std::vector<std::string> previous_saw;
  // Must be set before install_panic_hook(), which keeps the hook it finds and calls it after its
  // own work. Reading the file from inside this hook shows what had been written by then.
  set_panic_hook([&](const PanicInfo& info) {
    previous_saw.push_back(info.message.value_or("") + "|" + read_file(panic_log));
  });
  install_panic_hook();

  // The first name has 22 characters, more than the 15 that Linux keeps for a thread, so the full
  // name has to come from elsewhere. The second thread has no name.
  for (std::optional<std::string> name :
       {std::optional<std::string>("velmor-agenda-and-more"), std::optional<std::string>()}) {
    auto t = Thread::spawn({name}, [](std::stop_token) { panic("agenda lost"); });
    ASSERT_TRUE(t);
    // Joined before the next one starts, which fixes the order of the records and lets the hook
    // fill its list without a lock.
    t->join();
  }

  // Each record: time, tag, [thread], failure text, stack trace, empty line.
  std::string text = read_file(panic_log);
  std::vector<std::string> threads;
  for (size_t start = 0; start < text.size();) {
    // An empty line ends a record. The record keeps the first of the two line breaks, and the next
    // search starts after both.
    size_t end = text.find("\n\n", start);
    ASSERT_NE(end, std::string::npos) << "each record ends with an empty line";
    std::string record = text.substr(start, end + 1 - start);
    start = end + 2;

    size_t space = record.find(' ');
    std::string time = record.substr(0, space);
    // The shortest form, without a fraction, has 19 characters for date and time and 6 for the
    // offset. The check comes first because the lines below index into the text.
    ASSERT_GE(time.size(), 25u) << record;
    EXPECT_EQ(time[10], 'T');
    // Counted from the end, because the fraction before the offset varies in length.
    EXPECT_TRUE(time[time.size() - 6] == '+' || time[time.size() - 6] == '-') << time;
    EXPECT_EQ(time[time.size() - 3], ':') << time;

    std::string rest = record.substr(space + 1);
    ASSERT_TRUE(rest.starts_with("velmor-desktop v0.7.5 [")) << record;
    size_t close = rest.find("] panicked at ");
    ASSERT_NE(close, std::string::npos) << record;
    // 23 is the length of the prefix checked above, up to and including the bracket. A version
    // text of another length changes it.
    threads.push_back(rest.substr(23, close - 23));
    // The position must be that of the panic call in this test, not a place inside the panic code.
    // The line number is left open, so edits above do not break the test.
    size_t message = rest.find("logging_test.cpp:");
    ASSERT_NE(message, std::string::npos) << record;
    size_t trace = rest.find(":\nagenda lost\n", message);
    ASSERT_NE(trace, std::string::npos) << record;
    // 14 is the length of the text just found: colon, line break, the 11 characters of the
    // message, line break. The trace has to start right there with frame 0.
    EXPECT_TRUE(rest.substr(trace + 14).starts_with("   0: ")) << "a stack trace: " << record;
  }
  EXPECT_EQ(threads, (std::vector<std::string>{"velmor-agenda-and-more", "?"})) << text;
  // Asserted, not merely expected, because the next check reads the first element.
  ASSERT_EQ(previous_saw.size(), 2u);
  EXPECT_NE(previous_saw[0].find("[velmor-agenda-and-more]"), std::string::npos)
      << "the record was written before the previous hook ran";
}

}  // namespace
}  // namespace velmor::app
