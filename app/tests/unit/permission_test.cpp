/*
 * Checks the permission probe against real child processes, and the command line switch against
 * the program itself. Shell scripts play a child that answers well, answers badly, hangs or dies;
 * a run without a usable answer gives three granted states and a logged failure. The last test of
 * the program joins both sides by letting the probe start it.
 */
#include "app/permission.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>

#include "test_support.hpp"
#include "util/log.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

constexpr auto G = PermissionState::Granted;
constexpr auto D = PermissionState::Denied;
constexpr auto N = PermissionState::NotAsked;
constexpr auto U = PermissionState::Unknown;

// A child that writes `out` to standard output and `err_bytes` zero bytes to
// standard error, then exits with `status`.
std::vector<std::string> child(const std::string& out, int status = 0, int err_bytes = 0) {
  // The values travel as positional parameters, with "sh" as $0, so the shell never parses the
  // answer as script. Standard error is written before the answer, so a blocked error stream would
  // hold the answer back.
  return {"/bin/sh",
          "-c",
          "head -c \"$3\" /dev/zero >&2; printf '%s' \"$1\"; exit \"$2\"",
          "sh",
          out,
          std::to_string(status),
          std::to_string(err_bytes)};
}

TEST(PermissionProbe, ReadsTheThreeWordsOfTheChild) {
  struct Case {
    std::vector<std::string> argv;
    PermissionStatus expected;
    bool logged;
  };
  // Any run of blanks separates the words, Unicode ones included, and matching is exact: "Granted"
  // reads as unknown without counting as a failure. A wrong word count, a non-zero exit, a death
  // by signal or a program that cannot start is a failure. The 1 << 20 row sends 1 MiB to standard
  // error, more than a pipe holds by default on Linux, so the child would never get to its answer
  // if that output filled an unread pipe.
  const std::vector<Case> cases = {
      {child("granted denied not_asked\n"), {G, D, N}, false},
      {child("  granted\t\tdenied\n\r\nnot_asked  "), {G, D, N}, false},
      {child("granted\u2003denied\u00a0not_asked\u2028"), {G, D, N}, false},
      {child("Granted unknown granted!"), {U, U, U}, false},
      {child("denied denied denied", 0, 1 << 20), {D, D, D}, false},
      {child("granted denied"), {G, G, G}, true},
      {child("denied denied denied denied"), {G, G, G}, true},
      {child(""), {G, G, G}, true},
      {child("denied denied denied", 1), {G, G, G}, true},
      {{"/bin/sh", "-c", "echo denied denied denied; kill -9 $$"}, {G, G, G}, true},
      {{"/nonexistent/velmor"}, {G, G, G}, true},
  };
  for (const auto& c : cases) {
    log::Capture logs;
    EXPECT_EQ(probe_permission_status_with(c.argv, 5s), c.expected) << c.argv.back();
    EXPECT_EQ(logs.count("permission_probe_failed"), c.logged ? 1u : 0u) << c.argv.back();
  }
}

TEST(PermissionProbe, ChildThatDoesNotAnswerInTimeIsKilled) {
  TempDir dir;
  fs::path pid_file = dir / "pid";
  // exec keeps the process id, so the number in the file is that of the sleeping process. In the
  // second script the end of output comes long before the end of the child, so the time limit must
  // cover the wait for the exit too.
  const std::vector<std::string> scripts = {
      "echo $$ > \"$1\"; exec sleep 30",
      "echo $$ > \"$1\"; exec >&- 2>&-; exec sleep 30",  // closes its outputs, keeps running
  };
  for (const auto& script : scripts) {
    log::Capture logs;
    auto got =
        probe_permission_status_with({"/bin/sh", "-c", script, "sh", pid_file.string()}, 200ms);
    EXPECT_EQ(got, (PermissionStatus{G, G, G}));
    auto failure = logs.find("permission_probe_failed");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->level, log::Level::Warn);
    EXPECT_EQ(failure->target, "velmor_desktop::system");
    EXPECT_EQ(failure->field("error"), "no answer within 200 ms; the child was killed");
    pid_t pid = std::stoi(testing::read_file(pid_file));
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // would still exist, so this also shows that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the child is gone";
  }
}

TEST(PermissionProbe, ChildGetsTheDefaultBrokenPipeAction) {
  // The program ignores SIGPIPE; what it starts must not inherit that.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  // The script reads its own mask of ignored signals: SIGPIPE is signal 13, so its bit is 1 << 12,
  // or 0x1000. It answers denied for the default action and not_asked for an ignored one; granted
  // would mean that the probe itself failed.
  auto got = probe_permission_status_with(
      {"/bin/sh", "-c",
       "mask=$(sed -n 's/^SigIgn:\\t//p' /proc/$$/status); "
       "if [ $((0x$mask & 0x1000)) -eq 0 ]; then echo denied denied denied; "
       "else echo not_asked not_asked not_asked; fi"},
      5s);
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(got, (PermissionStatus{D, D, D}));
}

// The program itself, run as the probe runs it.
struct ProgramRun {
  std::string out;
  // The raw status from pclose, to be read with WIFEXITED and WEXITSTATUS.
  int status;
};

ProgramRun run_program(const std::string& args) {
  // The arguments are left unquoted so that the shell splits them: one string can carry several.
  std::string cmd = std::string("'") + VELMOR_BINARY + "' " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return {out, ::pclose(p)};
}

TEST(PermissionStatusSwitch, ProgramPrintsTheLineAndTouchesNothing) {
  // The folders named below do not exist yet, so anything the program creates in them makes the
  // temporary folder non-empty.
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
  ScopedEnv state("XDG_STATE_HOME", (dir / "state").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  ScopedEnv home("HOME", (dir / "home").string());
  ScopedEnv display("DISPLAY", std::nullopt);
  for (const char* args : {"--velmor-permission-status", "--verbose --velmor-permission-status x",
                           "velmor://auth?code=1 --velmor-permission-status"}) {
    ProgramRun run = run_program(args);
    EXPECT_EQ(run.out, "granted granted granted\n") << args;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << args;
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "no log folder, no panic.log, no settings";

  log::Capture logs;
  EXPECT_EQ(probe_permission_status_with({VELMOR_BINARY, "--velmor-permission-status"}, 5s),
            (PermissionStatus{G, G, G}));
  // Three granted states are also what a failed probe returns, so only the absence of this log
  // entry proves that the program answered.
  EXPECT_EQ(logs.count("permission_probe_failed"), 0u);
}

TEST(PermissionStatusSwitch, OnlyTheExactArgumentMatches) {
  const std::vector<std::pair<std::vector<const char*>, bool>> cases = {
      {{"velmor", "--velmor-permission-status"}, true},
      {{"--velmor-permission-status"}, true},  // the program path counts too
      {{"velmor", "a", "--velmor-permission-status", "b"}, true},
      {{"velmor", "--velmor-permission-status=1"}, false},
      {{"velmor", "--VELMOR-PERMISSION-STATUS"}, false},
      {{"velmor", "--velmor-permission-status "}, false},
      {{"velmor", " --velmor-permission-status"}, false},
      {{"velmor", "-velmor-permission-status"}, false},
      {{"velmor", "--velmor-permission-status\xff"}, false},
      {{"velmor"}, false},
  };
  for (const auto& [argv, matches] : cases) {
    // These arrays have no null pointer at the end, unlike the argv of main, so the search must
    // stop at the count.
    EXPECT_EQ(has_permission_status_switch(static_cast<int>(argv.size()), argv.data()), matches)
        << argv.back();
  }
}

}  // namespace
}  // namespace velmor::app
