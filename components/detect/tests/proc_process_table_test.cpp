// The process table over a folder laid out like /proc: what a process's
// files tell of the application it belongs to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "detect/mic_detector.hpp"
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
};

struct Facts {
  std::optional<std::string> executable;
  std::optional<std::string> flatpak_id;
  std::optional<std::string> snap_name;
  std::vector<std::string> arguments;
  bool operator==(const Facts&) const = default;
};

Facts facts_of(const ProcessTable::Process& p) {
  return {p.executable, p.flatpak_id, p.snap_name, p.arguments};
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir proc;
    const fs::path folder = proc.path() / "77";
    fs::create_directories(folder);
    if (c.files.exe) fs::create_symlink(*c.files.exe, folder / "exe");
    std::ofstream(folder / "cmdline") << c.files.cmdline;
    std::ofstream(folder / "cgroup") << c.files.cgroup;
    std::ofstream(folder / "environ") << c.files.environ;
    if (c.files.flatpak_info) {
      fs::create_directories(folder / "root");
      std::ofstream(folder / "root" / ".flatpak-info") << *c.files.flatpak_info;
    }
    auto table = proc_process_table(proc.path().string());
    auto process = table->process(77);
    ASSERT_TRUE(process);
    EXPECT_EQ(facts_of(*process), c.facts);
    EXPECT_FALSE(table->process(78)) << "no folder, no process";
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
