// The process table over a folder laid out like /proc: what a process's
// files tell of the application it belongs to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "detect/mic_detector.hpp"
#include "detect/window_capture.hpp"
#include "printers.hpp"
#include "support/scripted_machine.hpp"
#include "util/testing/temp_dir.hpp"

namespace velmor::detect {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct ProcFiles {
  std::optional<std::string> exe;  // where the "exe" link points
  std::string cmdline;             // NUL-separated
  std::string cgroup;
  std::string environ;  // NUL-separated
  std::optional<std::string> flatpak_info;
  std::string status = "";
};

// A process's folder in a tree laid out like /proc.
void lay_out(const fs::path& proc, uint32_t pid, const ProcFiles& files) {
  const fs::path folder = proc / std::to_string(pid);
  fs::create_directories(folder);
  if (files.exe) fs::create_symlink(*files.exe, folder / "exe");
  std::ofstream(folder / "cmdline") << files.cmdline;
  std::ofstream(folder / "cgroup") << files.cgroup;
  std::ofstream(folder / "environ") << files.environ;
  std::ofstream(folder / "status") << files.status;
  if (files.flatpak_info) {
    fs::create_directories(folder / "root");
    std::ofstream(folder / "root" / ".flatpak-info") << *files.flatpak_info;
  }
}

// The status of a process with these ids, from /proc's pid namespace down
// to its own.
std::string status_with(const std::string& namespace_pids) {
  return "Name:\tany\nUmask:\t0022\nState:\tS (sleeping)\nNSpid:\t" + namespace_pids +
         "\nNSpgid:\t1\n";
}

struct Facts {
  std::optional<std::string> executable;
  std::optional<std::string> flatpak_id;
  std::optional<std::string> snap_name;
  std::vector<std::string> arguments;
  std::optional<uint32_t> sandbox_pid = std::nullopt;
  bool operator==(const Facts&) const = default;
};

void PrintTo(const Facts& f, std::ostream* os) {
  const auto text = [](const auto& v) { return v ? ::testing::PrintToString(*v) : "-"; };
  *os << "{" << text(f.executable) << ", " << text(f.flatpak_id) << ", " << text(f.snap_name)
      << ", " << ::testing::PrintToString(f.arguments) << ", " << text(f.sandbox_pid) << "}";
}

Facts facts_of(const ProcessTable::Process& p) {
  return {p.executable, p.flatpak_id, p.snap_name, p.arguments, p.sandbox_pid};
}

constexpr std::string_view kUserScope =
    "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";

TEST(ProcProcessTable, TellsTheExecutableTheSandboxAndTheSnap) {
  struct Case {
    const char* name;
    ProcFiles files;
    Facts facts;
  } cases[] = {
      {"a plain program",
       {"/usr/lib/firefox-esr/firefox-esr",
        "/usr/lib/firefox-esr/firefox-esr\0-new-window\0"s,
        std::string(kUserScope) + "app-gnome-firefox\\x2desr-4242.scope\n",
        "HOME=/h\0"s,
        {}},
       {"firefox-esr", {}, {}, {"/usr/lib/firefox-esr/firefox-esr", "-new-window"}}},
      {"an executable replaced since it started",
       {"/opt/zoom/zoom (deleted)", "", "", "", {}},
       {"zoom", {}, {}, {}}},
      {"a Flatpak sandbox by its /.flatpak-info",
       {"/app/extra/zoom/zoom", "zoom\0"s, "", "FLATPAK_ID=org.other.App\0"s,
        "[Application]\nname=us.zoom.Zoom\nruntime=runtime/org.freedesktop.Platform/x86_64/"
        "23.08\n"},
       {"zoom", "us.zoom.Zoom", {}, {"zoom"}}},
      {"a Flatpak sandbox by its cgroup",
       {{}, "", std::string(kUserScope) + "app-flatpak-com.slack.Slack-123456.scope\n", "", {}},
       {{}, "com.slack.Slack", {}, {}}},
      {"a Flatpak sandbox by its environment",
       {"/app/bin/tool", "", "0::/\n", "A=1\0FLATPAK_ID=org.example.Tool\0B=2\0"s, {}},
       {"tool", "org.example.Tool", {}, {}}},
      {"a snap by its cgroup",
       {"/snap/zoom-client/225/zoom/zoom",
        "",
        std::string(kUserScope) + "snap.zoom-client.zoom-client-3f2a.scope\n",
        "SNAP_NAME=other\0"s,
        {}},
       {"zoom", {}, "zoom-client", {}}},
      {"a second instance of a snap",
       {{}, "", std::string(kUserScope) + "snap.firefox_beta.firefox-1a2b.scope\n", "", {}},
       {{}, {}, "firefox", {}}},
      {"a snap by its environment, where an older cgroup layout tells nothing",
       {{},
        "",
        "12:cpu,cpuacct:/\n1:name=systemd:/user.slice/session-2.scope\n",
        "SNAP=/snap/skype/1\0SNAP_NAME=skype\0"s,
        {}},
       {{}, {}, "skype", {}}},
      {"a scope that only looks like a Flatpak's",
       {{}, "", std::string(kUserScope) + "app-flatpak-broken.scope\n", "FLATPAK_ID=\0"s, {}},
       {{}, {}, {}, {}}},
      {"a process of /proc's own pid namespace",
       {"/usr/bin/pacat", "", "", "", {}, status_with("77")},
       {"pacat", {}, {}, {}, std::nullopt}},
      {"a sandboxed process: its number inside the sandbox",
       {"/app/bin/zoom", "", "", "", {}, status_with("77\t1\t2")},
       {"zoom", {}, {}, {}, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir proc;
    lay_out(proc.path(), 77, c.files);
    auto table = proc_process_table(proc.path().string());
    auto process = table->process(77);
    ASSERT_TRUE(process);
    EXPECT_EQ(facts_of(*process), c.facts);
    EXPECT_FALSE(table->process(78)) << "no folder, no process";
  }
}

// A machine's processes, laid out like /proc: programs of ours and programs
// in sandboxes of their own, each sandbox its own pid namespace.
void lay_out_machine(const fs::path& proc) {
  const auto flatpak = [](const std::string& id) { return "[Application]\nname=" + id + "\n"; };
  // Processes of the machine: numbers 2 and 12 belong to programs of ours.
  lay_out(proc, 2,
          {"/snap/firefox/4000/usr/lib/firefox/firefox",
           "",
           std::string(kUserScope) + "snap.firefox.firefox-1a2b.scope\n",
           "",
           {},
           status_with("2")});
  lay_out(proc, 12,
          {"/snap/skype/300/usr/share/skypeforlinux/skypeforlinux",
           "",
           std::string(kUserScope) + "snap.skype.skype-77.scope\n",
           "",
           {},
           status_with("12")});
  lay_out(proc, 700, {"/usr/bin/pacat", "", "", "", {}, status_with("700")});
  lay_out(proc, 800, {"/opt/velmor/velmor", "", "", "", {}, status_with("800")});
  lay_out(proc, 6100,
          {"/snap/zoom-client/225/zoom/zoom",
           "",
           std::string(kUserScope) + "snap.zoom-client.zoom-client-3f2a.scope\n",
           "",
           {},
           status_with("6100")});
  // Sandboxes: each is its own pid namespace.
  lay_out(proc, 4242,
          {"/app/extra/zoom/zoom", "", "", "", flatpak("us.zoom.Zoom"), status_with("4242\t2")});
  lay_out(proc, 4300,
          {"/usr/libexec/webkit2gtk-4.1/WebKitWebProcess", "", "", "",
           flatpak("org.gnome.Epiphany"), status_with("4300\t2")});
  lay_out(proc, 4400,
          {"/usr/libexec/webkit2gtk-4.1/WebKitWebProcess", "", "", "", flatpak("org.gnome.Yelp"),
           status_with("4400\t2")});
  lay_out(proc, 4500,
          {"/app/bin/teams-for-linux", "", "", "",
           flatpak("com.github.IsmaelMartinez.teams_for_linux"), status_with("4500\t44")});
  // A sandbox whose executable we may not read.
  lay_out(proc, 5000, {{}, "", "", "", flatpak("com.slack.Slack"), status_with("5000\t12")});
  lay_out(proc, 6800,
          {"/app/bin/obs", "", "", "", flatpak("com.obsproject.Studio"), status_with("6800\t800")});
  lay_out(proc, 4600,
          {"/opt/google/chrome/chrome", "/opt/google/chrome/chrome\0--type=browser\0"s, "", "",
           flatpak("com.google.Chrome"), status_with("4600\t3")});
}

// The applications one scan of the machine finds in these streams.
std::vector<InstalledApp> scan_of_machine(const fs::path& proc,
                                          std::vector<CaptureSession> sessions) {
  auto machine = std::make_shared<testing::Machine>();
  machine->sessions = std::move(sessions);
  MicAppScanner scanner(std::make_unique<testing::FakeSessions>(machine),
                        proc_process_table(proc.string()), {800, "app.velmor.desktop"});
  auto scanned = scanner.scan_mic_apps();
  EXPECT_TRUE(scanned);
  return scanned.value_or(std::vector<InstalledApp>{});
}

// A program in a pid namespace of its own (a Flatpak sandbox, or one
// started with unshare) tells the audio server its number inside; the same
// number on the machine is another process's, or nobody's.
TEST(MicScanOfProc, AStreamIsNamedByItsOwnProcessNeverByAnotherOfTheSameNumber) {
  test_support::TempDir proc;
  lay_out_machine(proc.path());

  struct Case {
    const char* name;
    std::vector<CaptureSession> sessions;
    std::vector<InstalledApp> apps;
  } cases[] = {
      {"a sandboxed program whose number is one of ours",
       {{2, "zoom"}},
       {{"us.zoom.zoom", "us.zoom.Zoom"}}},
      {"a sandboxed program whose number is nobody's here",
       {{44, "teams-for-linux"}},
       {{"com.github.ismaelmartinez.teams_for_linux",
         "com.github.IsmaelMartinez.teams_for_linux"}}},
      {"no process with the number runs the stream's executable: the stream names itself",
       {{12, "slack"}},
       {{"slack", "slack"}}},
      {"sandboxes that would name different applications name none",
       {{2, "WebKitWebProcess"}},
       {{"webkitwebprocess", "WebKitWebProcess"}}},
      {"a program of ours", {{700, "pacat"}}, {{"pacat", "pacat"}}},
      {"a program of ours, the stream naming no executable",
       {{700, std::nullopt}},
       {{"pacat", "pacat"}}},
      {"a number nobody has: the program has ended", {{31, "ghost"}}, {}},
      {"a sandboxed program whose number is the program's own is another program",
       {{800, "velmor"}, {800, "obs"}},
       {{"com.obsproject.studio", "com.obsproject.Studio"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_of_machine(proc.path(), c.sessions), c.apps);
  }
}

// A stream's peer process (pipewire.sec.pid) is the server's word only on
// PipeWire's server, which takes it from the connection. A PulseAudio
// server passes on what the client wrote there: that names the stream only
// as the stream's own number does, by a process that runs its executable.
TEST(MicScanOfProc, ThePeerProcessIsTakenAsItIsOnlyFromPipeWiresServer) {
  test_support::TempDir proc;
  lay_out_machine(proc.path());
  constexpr std::string_view kPipeWire = "PulseAudio (on PipeWire 0.3.65)";
  constexpr std::string_view kPulseAudio = "pulseaudio";
  struct Case {
    const char* name;
    std::string_view server;
    CaptureSession session;
    std::vector<InstalledApp> apps;
  } cases[] = {
      {"the server's peer before the number the stream gives",
       kPipeWire,
       {700, "pacat", std::nullopt, 6100},
       {{"zoom-client", "zoom-client"}}},
      {"a client's peer that does not run the stream's executable",
       kPulseAudio,
       {700, "pacat", std::nullopt, 6100},
       {{"pacat", "pacat"}}},
      {"the server's peer: a sandboxed program",
       kPipeWire,
       {700, "pacat", std::nullopt, 4242},
       {{"us.zoom.zoom", "us.zoom.Zoom"}}},
      {"a client's peer naming a sandboxed program",
       kPulseAudio,
       {700, "pacat", std::nullopt, 4242},
       {{"pacat", "pacat"}}},
      {"a client's peer that runs the stream's executable",
       kPulseAudio,
       {2, "zoom", std::nullopt, 6100},
       {{"zoom-client", "zoom-client"}}},
      {"a client's peer as a sandboxed program's own number, which it runs",
       kPulseAudio,
       {700, "zoom", std::nullopt, 2},
       {{"us.zoom.zoom", "us.zoom.Zoom"}}},
      {"the server's peer is the program itself", kPipeWire, {700, "pacat", std::nullopt, 800}, {}},
      {"a client's peer naming the program itself",
       kPulseAudio,
       {700, "pacat", std::nullopt, 800},
       {{"pacat", "pacat"}}},
      {"a peer that has ended leaves the number",
       kPipeWire,
       {2, "zoom", std::nullopt, 9999},
       {{"us.zoom.zoom", "us.zoom.Zoom"}}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.session.peer_pid_vouched = server_vouches_for_peer_pid(c.server);
    EXPECT_EQ(scan_of_machine(proc.path(), {c.session}), c.apps);
  }
}

// A window gives its program's number (_NET_WM_PID) where the X server
// cannot say whose it is; a sandboxed program gives its number inside. A
// process is the window's only when it runs what the window's class names.
TEST(WindowsOfProc, AWindowsOwnNumberNamesOnlyAProcessThatAgreesWithItsClass) {
  test_support::TempDir proc;
  lay_out_machine(proc.path());
  auto table = proc_process_table(proc.path().string());
  struct Case {
    const char* name;
    uint32_t claimed;
    std::vector<std::string> window_class;
    std::optional<uint32_t> process;
  } cases[] = {
      {"a program of ours", 700, {"pacat", "Pacat"}, 700},
      {"a program of ours, its class in other letters", 2, {"Navigator", "FIREFOX"}, 2},
      {"a sandboxed program whose number is one of ours", 2, {"zoom", "zoom"}, 4242},
      {"a sandboxed program whose number is nobody's here", 44, {"teams-for-linux"}, 4500},
      {"a sandboxed program's Flatpak id under its program name", 12, {"slack", "Slack"}, 5000},
      {"a class that is another name of the sandboxed program",
       3,
       {"google-chrome", "Google-chrome"},
       4600},
      {"a sandboxed program whose number is the program's own", 800, {"obs"}, 6800},
      {"sandboxes of different applications", 2, {"WebKitWebProcess"}, std::nullopt},
      {"no process runs what the class names", 12, {"zoom"}, std::nullopt},
      {"a window without a class: only a program of ours", 2, {}, 2},
      {"a window without a class in a sandbox", 44, {}, std::nullopt},
      {"a number nobody has", 31, {"ghost"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_of_window_claim(c.claimed, c.window_class, *table), c.process) << c.name;
  }
}

// A process's root is its owner's to lay out: a pipe in place of the
// sandbox's file would hold a reader that waits for it forever.
TEST(ProcProcessTable, AFlatpakInfoThatIsNoRegularFileIsNotRead) {
  test_support::TempDir proc;
  const fs::path folder = proc.path() / "5";
  fs::create_directories(folder / "root");
  ASSERT_EQ(::mkfifo((folder / "root" / ".flatpak-info").c_str(), 0600), 0);
  auto process = proc_process_table(proc.path().string())->process(5);
  ASSERT_TRUE(process);
  EXPECT_FALSE(process->flatpak_id);
}

}  // namespace
}  // namespace velmor::detect
