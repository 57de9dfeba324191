// A second start of the program hands its sign-in link to the running one,
// which takes it only for a sign-in it started; a socket left by a killed
// program is replaced by the next start.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "integration/running_program.hpp"
#include "test_server.hpp"
#include "util/testing/eventually.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RunningProgram;

// Waits for a condition while the test server, which accepts on this
// thread's main context, serves.
template <class F>
bool wait_for(F condition, std::chrono::milliseconds timeout) {
  return test_support::eventually(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return condition();
      },
      timeout, 5ms);
}

// Waits for the program to end while the test server serves.
std::optional<int> exit_of(RunningProgram& program, std::chrono::milliseconds timeout) {
  wait_for([&] { return !program.running(); }, timeout);
  return program.wait_exit(0ms);
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything the program logged under this home.
std::string logs(const fs::path& home) {
  std::string all;
  const fs::path dir = home / "local" / "Velmor" / "logs";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) all += read(entry.path());
  return all;
}

class SecondInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = velmor::testing::TestServer::start_http();
    ASSERT_TRUE(server) << server.error().text;
    server_ = std::move(*server);
    // The browser: notes what it was asked to open.
    fs::create_directories(home() / "bin");
    std::ofstream(home() / "bin" / "xdg-open")
        << "#!/bin/sh\necho \"$1\" >> '" << (home() / "opened.txt").string() << "'\n";
    fs::permissions(home() / "bin" / "xdg-open", fs::perms::owner_all);
    const char* path = ::getenv("PATH");
    env_ = {"VELMOR_URL=http://127.0.0.1:" + std::to_string(server_->port()) + "/",
            "LOCALAPPDATA=" + (home() / "local").string(),
            "PATH=" + (home() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
  }

  fs::path home() const { return home_.path(); }
  // The first page the program opens on the platform (a first start shows
  // the welcome page).
  void welcome_page(const std::string& body) {
    server_->serve("/desktop/welcome/", {"text/html", body, 200});
  }
  std::unique_ptr<RunningProgram> start(const std::vector<std::string>& arguments = {}) {
    return std::make_unique<RunningProgram>(home(), env_, arguments);
  }
  bool requested(const std::string& prefix) {
    for (const auto& r : server_->requests()) {
      if (r.starts_with(prefix)) return true;
    }
    return false;
  }
  bool socket_ready() {
    return fs::exists(home() / "run" / "app.velmor.desktop" / "instance.sock");
  }

  velmor::testing::TempDir home_;
  std::unique_ptr<velmor::testing::TestServer> server_;
  std::vector<std::string> env_;
};

TEST_F(SecondInstance, ASignInLinkReachesTheRunningProgramOnlyForItsOwnSignIn) {
  // The platform page sends the member to a provider's sign-in, which the
  // program hands to the browser: that sign-in is now pending.
  welcome_page("<html><body><script>location.href = '/accounts/google/login/';</script>");
  auto first = start();
  // The opener's shell creates the file before it writes the line.
  ASSERT_TRUE(wait_for([&] { return read(home() / "opened.txt").ends_with('\n'); }, 30s))
      << "the sign-in was not handed to the browser";
  EXPECT_EQ(read(home() / "opened.txt").find("/desktop/login/start/?via=%2Faccounts%2Fgoogle"),
            std::string("http://127.0.0.1:" + std::to_string(server_->port())).size());

  auto second = start({"velmor://auth?code=a%26b"});
  EXPECT_EQ(exit_of(*second, 10s), 0);
  EXPECT_TRUE(wait_for([&] { return requested("/desktop/login/exchange/?code=a%26b"); }, 30s))
      << "the exchange page was not opened";
  EXPECT_TRUE(first->running());

  // The sign-in is over: the same link again is ignored, and logged without
  // its code.
  auto third = start({"velmor://auth?code=a%26b"});
  EXPECT_EQ(exit_of(*third, 10s), 0);
  EXPECT_TRUE(wait_for(
      [&] { return logs(home()).find("sign-in link ignored") != std::string::npos; }, 10s));
  EXPECT_EQ(logs(home()).find("a%26b"), std::string::npos);
}

TEST_F(SecondInstance, WithoutAPendingSignInTheLinkIsIgnored) {
  welcome_page("<html><body>welcome</body></html>");
  auto first = start();
  ASSERT_TRUE(wait_for([&] { return socket_ready() && requested("/desktop/welcome/"); }, 30s));
  auto second = start({"velmor://auth?code=forged"});
  EXPECT_EQ(exit_of(*second, 10s), 0);
  // The second start says where its start went.
  EXPECT_NE(logs(home()).find("Velmor is already running; its window was shown"),
            std::string::npos);
  EXPECT_TRUE(wait_for(
      [&] { return logs(home()).find("sign-in link ignored") != std::string::npos; }, 10s));
  EXPECT_FALSE(requested("/desktop/login/exchange/"));
  EXPECT_TRUE(first->running());
}

TEST_F(SecondInstance, ASocketLeftByAKilledProgramIsReplacedByTheNextStart) {
  welcome_page("<html><body>welcome</body></html>");
  auto first = start();
  ASSERT_TRUE(wait_for([&] { return socket_ready(); }, 30s));
  first->kill_hard();
  ASSERT_TRUE(socket_ready());  // left behind

  auto next = start();
  // It becomes the running program rather than handing over to nobody.
  EXPECT_FALSE(exit_of(*next, 3s));
  auto another = start();
  EXPECT_EQ(exit_of(*another, 10s), 0);
  EXPECT_TRUE(next->running());
}

}  // namespace
}  // namespace velmor::app
