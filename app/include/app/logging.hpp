// The back end of the logging front end (util/log.hpp): which events pass, the
// daily log file and standard output, the line format, and the panic record.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/environment.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace spdlog::sinks {
class sink;
}

namespace velmor::app {

// Targets of the application's own modules.
inline constexpr std::string_view kLogTargetLogging = "velmor_desktop::logging";
inline constexpr std::string_view kLogTargetState = "velmor_desktop::state";
inline constexpr std::string_view kLogTargetOs = "velmor_desktop::os";
inline constexpr std::string_view kLogTargetSystem = "velmor_desktop::system";

// Targets of the platform layers underneath; by default only their warnings
// and errors are logged.
inline constexpr std::string_view kLogTargetEventLoop = "velmor_framework::event_loop";
inline constexpr std::string_view kLogTargetWebView = "velmor_framework::webview";
inline constexpr std::string_view kLogTargetFramework = "velmor_framework";
inline constexpr std::string_view kLogTargetHttp = "curl";
inline constexpr std::string_view kLogTargetHttpUtil = "curl::util";
inline constexpr std::string_view kLogTargetHttpClient = "velmor_framework::http_client";
inline constexpr std::string_view kLogTargetOnnxRuntime = "ort";

inline constexpr std::string_view DEFAULT_LOG_FILTER =
    "info,velmor_framework::event_loop=warn,velmor_framework::webview=warn,velmor_framework=warn,"
    "curl=warn,curl::util=warn,velmor_framework::http_client=warn,ort=warn";

// The environment variable holding the filter.
inline constexpr std::string_view kLogFilterVariable = "SPDLOG_LEVEL";

inline constexpr size_t MAX_LOG_FILES = 5;
inline constexpr std::string_view kLogFilePrefix = "velmor";
inline constexpr std::string_view kLogFileSuffix = "log";
inline constexpr std::string_view kPanicLogFileName = "panic.log";

// Directives "level" or "target=level", separated by commas. An event passes
// when the most specific directive whose target starts its target allows its
// level; no matching directive means it does not pass.
class LogFilter {
 public:
  struct Directive {
    std::string target;  // empty: every target
    log::Level level;
  };

  LogFilter() = default;  // no directives: nothing passes
  explicit LogFilter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  bool enabled(log::Level level, std::string_view target) const;

 private:
  std::vector<Directive> directives_;
};

// nullopt when any non-empty item is not a directive.
std::optional<LogFilter> parse_log_filter(std::string_view text);

// The filter for the variable's value: absent, not valid UTF-8 or with a bad
// item gives DEFAULT_LOG_FILTER; an empty value gives a filter that lets
// nothing pass.
LogFilter log_filter_from_env(const std::optional<std::string>& value);

// The logs folder: $LOCALAPPDATA when set and absolute, else $XDG_STATE_HOME
// (default ~/.local/state), joined with "Velmor" and "logs".
std::optional<std::filesystem::path> logs_dir(const system::EnvLookup& env = system::process_env);

// The local time "%Y-%m-%d %H:%M:%S%.3f" and one space ("<unknown time> " when
// the time cannot be converted).
std::string format_log_time(SystemTime t);

// One log line, line end included, as the file gets it.
std::string format_log_line(const log::Event& event);

// The daily log file writer: velmor.YYYY-MM-DD.log by the UTC date of each
// event, at most MAX_LOG_FILES kept. Creating it prunes old files and opens the
// file of `now`; nullptr when that file cannot be opened.
std::shared_ptr<spdlog::sinks::sink> make_daily_log_sink(const std::filesystem::path& dir,
                                                         SystemTime now);

// The standard-output writer (the same line, with colour on a terminal).
std::shared_ptr<spdlog::sinks::sink> make_stdout_log_sink();

// Sends each event to every writer.
log::Sink make_log_sink(std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs);

// Deletes the oldest files named prefix…suffix (by creation time) until fewer
// than `max_files` remain, leaving room for the one about to be opened.
void prune_log_files(const std::filesystem::path& dir, std::string_view prefix,
                     std::string_view suffix, size_t max_files);

// The filter from the environment, the daily file when there is a logs
// folder, and standard output. Called once at start-up, after the panic hook.
void init_logging();

// Installs write_panic_log as the panic hook; it calls the replaced hook after
// writing its record.
void install_panic_hook();

// Appends the panic record to "panic.log" in the logs folder (nothing without
// a folder).
void write_panic_log(const PanicInfo& info);

// The panic record, its empty last line included. `thread_name`: the calling
// thread's full name, nullopt for an unnamed thread.
std::string format_panic_record(const PanicInfo& info, SystemTime now,
                                const std::optional<std::string>& thread_name,
                                std::string_view stack_trace);

// The local time in RFC 3339 form with a numeric offset (never "Z").
std::string format_rfc3339_local(SystemTime t);

// The calling thread's stack, one frame a line, without a final line end.
std::string capture_stack_trace();

// Appends `record` to "panic.log" in `dir`, creating the folder; failures are ignored.
void append_panic_record(const std::filesystem::path& dir, std::string_view record);

// Opens the logs folder in the file manager, creating it first.
void open_logs_folder();

}  // namespace velmor::app
