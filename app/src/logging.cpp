/*
 * Formats log events and panic records and writes them to a daily file, standard output and a
 * separate panic file. init_logging builds the filter from the environment, opens the file sink
 * where it can and installs both with the log module. From there an event becomes one spdlog
 * message that each sink formats with LogLineFormatter. Panic records go around the sinks: the
 * hook collects thread, place and stack, and appends them directly to their own file. Both kinds
 * of file are opened by open_log_file and live in the folder that logs_dir picks.
 */
#include "app/logging.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "app/os.hpp"
#include "app/product.hpp"
#include "linux/process.hpp"
#include "system/user_dirs.hpp"
#include "util/ascii.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"

namespace velmor::app {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::optional<log::Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, log::Level> kLevels[] = {
      {"trace", log::Level::Trace}, {"debug", log::Level::Debug}, {"info", log::Level::Info},
      {"warn", log::Level::Warn},   {"error", log::Level::Error},
  };
  for (const auto& [name, level] : kLevels) {
    if (equals_ignoring_ascii_case(text, name)) {
      return level;
    }
  }
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  // Blanks and "=" are refused in a target, so "a b=info" makes the whole filter text invalid.
  return !target.empty() && std::none_of(target.begin(), target.end(),
                                         [](char c) { return g_ascii_isspace(c) || c == '='; });
}

spdlog::level::level_enum to_spdlog(log::Level level) {
  switch (level) {
    case log::Level::Trace:
      return spdlog::level::trace;
    case log::Level::Debug:
      return spdlog::level::debug;
    case log::Level::Info:
      return spdlog::level::info;
    case log::Level::Warn:
      return spdlog::level::warn;
    case log::Level::Error:
      return spdlog::level::err;
  }
  // Reached only by a value outside the enumeration, which is then logged as an error.
  return spdlog::level::err;
}

std::string_view level_column(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return " INFO";
    case spdlog::level::warn:
      return " WARN";
    // Critical and anything else spdlog knows share this column text. All names are five
    // characters wide, so the targets line up.
    default:
      return "ERROR";
  }
}

// The message and the fields: what follows "target: " on a line.
std::string event_body(const log::Event& e) {
  std::string body = e.message;
  for (const auto& f : e.fields) {
    body += ' ';
    body += f.name;
    body += '=';
    // Text values are quoted so that blanks inside them cannot be taken for the start of the next
    // field; other values are written bare.
    body += f.text ? dbg::quoted(f.value) : f.value;
  }
  return body;
}

std::optional<std::tm> local_tm(SystemTime t) {
  // Rounding down, not towards zero, keeps times before 1970 in the right second and the fraction
  // computed elsewhere positive.
  std::time_t secs = system_clock::to_time_t(floor<seconds>(t));
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return std::nullopt;
  return tm;
}

// Time, level, target, message and fields. The level column is marked as the
// colour range, which only the terminal writer uses.
class LogLineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string time = format_log_time(msg.time);
    dest.append(time.data(), time.data() + time.size());
    // The range can be set on a const message because spdlog declares these two members mutable.
    msg.color_range_start = dest.size();
    std::string_view level = level_column(msg.level);
    dest.append(level.data(), level.data() + level.size());
    msg.color_range_end = dest.size();
    dest.push_back(' ');
    dest.append(msg.logger_name.data(), msg.logger_name.data() + msg.logger_name.size());
    dest.push_back(':');
    dest.push_back(' ');
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    // The formatter holds no state, so a fresh one is as good as a copy.
    return std::make_unique<LogLineFormatter>();
  }
};

std::string log_file_name(sys_days day) {
  year_month_day ymd{day};
  // Zero-padded fields keep the names the same length and in date order: month 3, day 7 becomes
  // "03-07".
  return fmt::format("{}.{:04}-{:02}-{:02}.{}", kLogFilePrefix, static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     kLogFileSuffix);
}

// Opens a log file for appending, creating it when missing. Only a regular
// file is taken, and only the file itself: a pipe in its place would hold
// the opening thread until someone reads it (O_NONBLOCK refuses one nobody
// reads, the type check one somebody does), and a link would send the lines
// wherever it points (O_NOFOLLOW). Answers the descriptor or why not.
Result<int> open_log_file(const fs::path& file) {
  const int fd = ::open(file.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
  if (fd < 0) {
    // Kept at once, because the lstat below may overwrite errno.
    const int error = errno;
    struct stat st {};
    // ELOOP can also come from a loop of links among the parent folders, so lstat confirms that
    // the file itself is the link.
    if (error == ELOOP && ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return fail("a symbolic link");
    // ENXIO: a pipe or a socket nobody reads.
    if (error == ENXIO) return fail("not a regular file");
    return fail(os_error_text(error));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  // Writes to the file wait as writes to a file do.
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK was needed for the open alone. The caller owns the returned descriptor and has to
  // close it.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void write_ignoring_errors(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    // An interrupted write is repeated and a short one goes on with the rest; any other failure
    // drops what is left, since a logger has nowhere to report it.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// One file per UTC day; the file changes at the first event of a later day.
// Each line is one append, so lines of two processes sharing the file (a
// second start of the program) never mix.
class DailyLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DailyLogSink(fs::path dir) : dir_(std::move(dir)) {
    set_formatter_(std::make_unique<LogLineFormatter>());
  }
  ~DailyLogSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Switches to the file of the given day and answers whether lines have somewhere to go. After
  // construction it runs under the sink's mutex; the first call comes from make_daily_log_sink,
  // before the sink is shared.
  bool open_day(sys_days day) {
    // Pruning comes before the open and leaves room for the file about to be created.
    prune_log_files(dir_, kLogFilePrefix, kLogFileSuffix, MAX_LOG_FILES);
    fs::path file = dir_ / log_file_name(day);
    auto fd = open_log_file(file);
    if (!fd) {
      std::error_code ignored;
      // create_directories answers true only when it made something, so the second attempt is made
      // only if the folder was missing.
      if (fs::create_directories(dir_, ignored)) fd = open_log_file(file);
    }
    // Set even when the open failed; otherwise each further event of that day would prune, try and
    // complain again.
    day_ = day;
    if (!fd) {
      // Said once for the day: the day's file is not tried again. Lines keep
      // going to the previous day's file rather than nowhere.
      const std::string rest =
          fd_ >= 0 ? "the lines go on in " + file_.string() : "logging to standard output only";
      std::fprintf(stderr, "could not open the log file %s: %s; %s\n", file.c_str(),
                   fd.error().text.c_str(), rest.c_str());
      return fd_ >= 0;
    }
    // The old file is closed only once the new one is open, so a failed change of day keeps the
    // old descriptor usable.
    if (fd_ >= 0) ::close(fd_);
    fd_ = *fd;
    file_ = std::move(file);
    return true;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    sys_days day = floor<days>(msg.time);
    // Only a later day changes the file. If the clock is set back, lines stay in the file already
    // open.
    if (day > day_) open_day(day);
    if (fd_ < 0) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    write_ignoring_errors(fd_, line.data(), line.size());
  }
  // Nothing is buffered here: each line has gone to the descriptor by the time sink_it_ returns.
  void flush_() override {}

 private:
  fs::path dir_;
  sys_days day_{};
  int fd_ = -1;
  fs::path file_;  // the file of fd_
};

// The creation time where the file system keeps one, else the last change.
std::optional<int64_t> creation_time_ns(const fs::path& file) {
  struct statx st {};
  if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &st) != 0) {
    return std::nullopt;
  }
  // The mask tells whether the file system really supplied a creation time; without that bit the
  // field means nothing.
  const struct statx_timestamp& ts = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
  return ts.tv_sec * int64_t{1000000000} + ts.tv_nsec;
}

std::string two_digits(int v) {
  return fmt::format("{:02}", v);
}

// "panicked at file:line:column" and, when there is one, the message.
std::string panic_text(const PanicInfo& info) {
  std::string text = fmt::format("panicked at {}:{}:{}", info.file, info.line, info.column);
  if (info.message) text += ":\n" + *info.message;
  return text;
}

// Rewrites one line of the stack trace: "app(_Z3foov+0x12) [0x4f]" becomes "foo()+0x12" with "at
// app" on the next line. A line without both parentheses comes back as it was.
std::string demangled(const char* symbol_line) {
  // glibc writes "module(symbol+0xoffset) [0xaddress]".
  std::string line(symbol_line);
  size_t open = line.find('(');
  size_t plus = line.find('+', open == std::string::npos ? 0 : open);
  size_t close = line.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return line;
  std::string module = line.substr(0, open);
  // The symbol ends at the plus sign or, without an offset, at the closing parenthesis.
  // "app(+0x1a)" leaves the symbol empty and gives "<unknown>+0x1a".
  size_t end = plus != std::string::npos && plus < close ? plus : close;
  std::string symbol = line.substr(open + 1, end - open - 1);
  std::string offset = end < close ? line.substr(end, close - end) : "";
  if (!symbol.empty()) {
    int status = 0;
    char* name = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    // A plain C name such as main does not demangle and keeps its spelling. The demangler's buffer
    // comes from malloc, hence the free, which accepts null.
    if (status == 0 && name) symbol = name;
    std::free(name);
  } else {
    symbol = "<unknown>";
  }
  return symbol + offset + "\n             at " + module;
}

}  // namespace

bool LogFilter::enabled(log::Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // The longest matching prefix decides, and among equal ones the last written: with
    // "info,net=warn,net=debug" the target "net::http" gets debug. Matching is by characters, so
    // "net" covers "network" too. A target that nothing matches is switched off.
    if (target.starts_with(d.target) && (!best || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  return best && level >= best->level;
}

std::optional<LogFilter> parse_log_filter(std::string_view text) {
  std::vector<LogFilter::Directive> directives;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    // Empty items are skipped, so stray commas do no harm. An entirely empty text gives a filter
    // without directives, which lets nothing through.
    if (!item.empty()) {
      size_t eq = item.find('=');
      std::string_view target = eq == std::string_view::npos ? "" : item.substr(0, eq);
      auto level = parse_level(eq == std::string_view::npos ? item : item.substr(eq + 1));
      // One bad item rejects the whole text instead of leaving half a filter. A bare level gets
      // the empty target, which is a prefix of every target.
      if (!level || (eq != std::string_view::npos && !valid_target(target))) return std::nullopt;
      directives.push_back({std::string(target), *level});
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return LogFilter(std::move(directives));
}

LogFilter log_filter_from_env(const std::optional<std::string>& value) {
  if (value && g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr)) {
    if (auto filter = parse_log_filter(*value)) return *filter;
  }
  // Dereferenced without a test, so DEFAULT_LOG_FILTER must remain a text that parse_log_filter
  // accepts.
  return *parse_log_filter(DEFAULT_LOG_FILTER);
}

std::optional<fs::path> logs_dir(const system::EnvLookup& env) {
  // An absolute LOCALAPPDATA wins over the user's state folder. With neither there is no log
  // folder, and callers then skip their file work.
  std::optional<fs::path> base = system::env_absolute_path(env, "LOCALAPPDATA");
  if (!base) base = system::user_dir(system::UserDir::State, env);
  if (!base) return std::nullopt;
  return *base / kProductName / "logs";
}

std::string format_log_time(SystemTime t) {
  auto tm = local_tm(t);
  if (!tm) return "<unknown time> ";
  // The milliseconds are cut, not rounded, so 999.9 ms prints as 999 and cannot spill into the
  // next second.
  auto ms = duration_cast<milliseconds>(t - floor<seconds>(t)).count();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} ", tm->tm_year + 1900,
                     tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, ms);
}

std::string format_log_line(const log::Event& event) {
  std::string body = event_body(event);
  // The spdlog message only refers to its text, so the body must stay alive until formatting is
  // done; the same holds in make_log_sink.
  spdlog::details::log_msg msg(event.time, {}, event.target, to_spdlog(event.level), body);
  spdlog::memory_buf_t out;
  LogLineFormatter().format(msg, out);
  return std::string(out.data(), out.size());
}

std::shared_ptr<spdlog::sinks::sink> make_daily_log_sink(const fs::path& dir, SystemTime now) {
  auto sink = std::make_shared<DailyLogSink>(dir);
  // A null result means no file could be opened, and init_logging then goes on with standard
  // output alone.
  if (!sink->open_day(floor<days>(now))) return nullptr;
  return sink;
}

std::shared_ptr<spdlog::sinks::sink> make_stdout_log_sink() {
  auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
  sink->set_formatter(std::make_unique<LogLineFormatter>());
  return sink;
}

log::Sink make_log_sink(std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs) {
  return [outputs = std::move(outputs)](const log::Event& e) {
    std::string body = event_body(e);
    spdlog::details::log_msg msg(e.time, {}, e.target, to_spdlog(e.level), body);
    // Sinks are called directly, without a spdlog logger in between, so no logger level or pattern
    // applies.
    for (const auto& out : outputs) out->log(msg);
  };
}

// Deletes the oldest matching files until one fewer than max_files remain, which must be at least
// 1. With a limit of 5 and 7 files, the excess is 7 - 4 = 3, and the new day's file then makes 5.
void prune_log_files(const fs::path& dir, std::string_view prefix, std::string_view suffix,
                     size_t max_files) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // No folder yet: nothing to prune.
    if (ec != std::errc::no_such_file_or_directory) {
      std::fprintf(stderr, "could not list the log folder %s: %s\n", dir.c_str(),
                   ec.message().c_str());
    }
    return;
  }
  std::vector<std::pair<int64_t, fs::path>> files;
  // After a failed increment the iterator equals the end, so the error is reported below the loop
  // and pruning goes on with the files found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    std::error_code type_ec;
    // The link itself is examined, not its target, so symbolic links are neither counted nor
    // deleted.
    if (!fs::is_regular_file(fs::symlink_status(entry.path(), type_ec))) continue;
    auto created = creation_time_ns(entry.path());
    if (!created) continue;
    files.emplace_back(*created, entry.path());
  }
  if (ec) {
    std::fprintf(stderr, "could not list the log folder %s: %s\n", dir.c_str(),
                 ec.message().c_str());
  }
  if (files.size() < max_files) return;
  // Pairs sort by creation time first and by path for equal times, which puts the oldest in front.
  std::sort(files.begin(), files.end());
  size_t excess = files.size() - (max_files - 1);
  for (size_t i = 0; i < excess; ++i) {
    std::error_code rm_ec;
    // remove also answers false for a file that is already gone; only a real error is reported.
    if (!fs::remove(files[i].second, rm_ec) && rm_ec) {
      std::fprintf(stderr, "could not delete the old log file %s: %s\n", files[i].second.c_str(),
                   rm_ec.message().c_str());
    }
  }
}

void init_logging() {
  system::EnvLookup env = system::process_env;
  LogFilter filter = log_filter_from_env(env(kLogFilterVariable));
  std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs;
  if (auto dir = logs_dir(env)) {
    if (auto file = make_daily_log_sink(*dir, system_clock().system_now())) outputs.push_back(file);
  }
  outputs.push_back(make_stdout_log_sink());
  // The filter is copied into the callback because the local one ends with this function.
  log::set_filter([filter](log::Level level, std::string_view target) {
    return filter.enabled(level, target);
  });
  log::set_sink(make_log_sink(std::move(outputs)));
}

void install_panic_hook() {
  PanicHook previous = take_panic_hook();
  set_panic_hook([previous](const PanicInfo& info) {
    // The record is written before the previous hook runs, so it is on file even if that hook does
    // not return.
    write_panic_log(info);
    if (previous) previous(info);
  });
}

void write_panic_log(const PanicInfo& info) {
  auto dir = logs_dir();
  if (!dir) return;
  append_panic_record(*dir, format_panic_record(info, system_clock().system_now(),
                                                current_thread_name(), capture_stack_trace()));
}

// Local time with its offset; the fraction takes three, six or nine digits, the fewest that lose
// nothing. 250000000 ns gives ".250", 250500000 ns gives ".250500", and a full second gives none.
std::string format_rfc3339_local(SystemTime t) {
  auto tm = local_tm(t);
  if (!tm) return "<unknown time>";
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm->tm_year + 1900,
                                tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
  auto ns = duration_cast<nanoseconds>(t - floor<seconds>(t)).count();
  if (ns != 0) {
    if (ns % 1000000 == 0) {
      out += fmt::format(".{:03}", ns / 1000000);
    } else if (ns % 1000 == 0) {
      out += fmt::format(".{:06}", ns / 1000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  long offset_min = tm->tm_gmtoff / 60;
  // The sign is taken first and the rest computed from the absolute value: -12600 seconds are -210
  // minutes, written "-03:30".
  out += offset_min < 0 ? '-' : '+';
  offset_min = std::labs(offset_min);
  out += two_digits(static_cast<int>(offset_min / 60)) + ":" +
         two_digits(static_cast<int>(offset_min % 60));
  return out;
}

std::string format_panic_record(const PanicInfo& info, SystemTime now,
                                const std::optional<std::string>& thread_name,
                                std::string_view stack_trace) {
  // The record closes with an empty line, which separates it from the next one in the same file.
  return fmt::format("{} {} [{}] {}\n{}\n\n", format_rfc3339_local(now), kProductTag,
                     thread_name.value_or("?"), panic_text(info), stack_trace);
}

std::string capture_stack_trace() {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  // The names come in a single allocated block, so one free releases them all. If that allocation
  // fails, the raw addresses are printed instead.
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < n; ++i) {
    if (!out.empty()) out += '\n';
    // Numbering starts at 0 with the caller of this function.
    out += fmt::format("{:>4}: ", i - 1);
    out += symbols ? demangled(symbols[i]) : fmt::format("{}", frames[i]);
  }
  std::free(symbols);
  return out;
}

void append_panic_record(const fs::path& dir, std::string_view record) {
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  // A failing thread must not wait on a pipe nor write through a link
  // either; the previous hook still reports the failure.
  auto fd = open_log_file(dir / kPanicLogFileName);
  if (!fd) return;
  // The record is complete before the write begins, so it normally goes out as one append.
  write_ignoring_errors(*fd, record.data(), record.size());
  ::close(*fd);
}

void open_logs_folder() {
  auto dir = logs_dir();
  if (!dir) return;
  std::error_code ignored;
  // The folder is created first, so that the opener has something to show even before anything was
  // logged.
  fs::create_directories(*dir, ignored);
  open_with_shell(dir->string());
}

}  // namespace velmor::app
