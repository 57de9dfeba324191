// The update flow against a loopback HTTPS server: quitting the program ends
// the transfer of a package that comes slowly instead of waiting for the
// rest of it; and a program that runs from a folder that is not its own
// installation offers no update and downloads nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/detect/detect_state.hpp"
#include "app/state.hpp"
#include "app/update_state.hpp"
#include "app/updater/update_flow.hpp"
#include "framework/event_loop.hpp"
#include "framework/plugins/updater.hpp"
#include "installation.hpp"
#include "minisign_signer.hpp"
#include "test_server.hpp"
#include "unit/recorded_update_cards.hpp"
#include "util/log.hpp"
#include "util/testing/eventually.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The longest a quit may take: the quit waiter's 80 checks and its pause.
constexpr auto kQuitLimit = 9500ms;

// The App is destroyed while a package is still arriving. The install must be well under way
// first, so the test waits for a partly written file, then times the destruction and looks at what
// is left: an empty download folder and one logged reason.
TEST(UpdateInstall, QuitEndsAnInstallWhosePackageComesSlowly) {
  velmor::testing::TempDir dir;
  auto server = velmor::testing::TestServer::start_https({"localhost"}, 0);
  ASSERT_TRUE(server) << server.error().text;
  std::ofstream(dir.path() / "ca.pem") << (*server)->certificate_pem();
  // Port 0 lets the system choose a free port, so the origin can be put together only after the
  // server has started.
  const std::string origin = "https://localhost:" + std::to_string((*server)->port());

  // 120 KiB at 2 KB a second: about a minute for the whole package.
  std::string package(120 * 1024, '\0');
  // The fixed seed gives the same package bytes, and so the same signed content, on each run.
  std::mt19937 random(3);
  for (char& c : package) c = static_cast<char>(random());
  velmor::testing::MinisignKeyPair key;
  // The signature covers the package, not the manifest. It travels inside the manifest as base64,
  // which keeps it a plain JSON string whatever bytes it holds.
  const std::string signature = key.sign(package, true, "velmor 99.0.0");
  const std::string manifest =
      R"({"version":"99.0.0","url":")" + origin + R"(/pkg.tar.gz","signature":")" +
      velmor::testing::base64(reinterpret_cast<const unsigned char*>(signature.data()),
                              signature.size()) +
      R"("})";
  (*server)->serve("/desktop/update/linux/x86_64/" + running_version_text(),
                   {"application/json", manifest});
  velmor::testing::TestPage slow{"application/gzip", package};
  // 122880 bytes at 2048 a second take 60 seconds, far above the 9.5 seconds of kQuitLimit. A quit
  // that waited for the rest of the package could not pass the time check by luck.
  slow.bytes_per_second = 2048;
  (*server)->serve("/pkg.tar.gz", slow);

  framework::UpdaterConfig config;
  config.public_key = key.public_key_base64();
  config.current_version = running_version_text();
  config.install_dir = dir.path() / "install";
  std::filesystem::create_directories(config.install_dir);
  std::ofstream(config.install_dir / "velmor") << "#!/bin/sh\n";
  // The folder has to count as an installation before the install is asked for; the unmarked
  // folder in the next test is refused and nothing is fetched.
  velmor::testing::mark_installation(config.install_dir);
  config.program_name = "velmor";
  config.download_dir = dir.path() / "data";
  // The server's certificate is made for this run, so the updater is given it as an extra
  // authority for the HTTPS connection.
  config.extra_ca_file = (dir.path() / "ca.pem").string();
  framework::Builder builder;
  builder.plugin(framework::make_curl_updater(config));
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<UpdateState>());
  framework::Context context;
  context.identifier = "app.velmor.update.test";
  // Held in an optional so that reset() can destroy the application at a chosen moment, before the
  // end of the scope.
  std::optional<framework::App> app(std::move(builder).build_headless(std::move(context)));

  // Capturing starts before the install, which logs its failure later and from its own course of
  // work.
  log::Capture logs;
  install_update_now(app->handle(), system_clock(),
                     system::fixed_environment({{"VELMOR_URL", origin}}));
  // One package file of more than 2048 bytes means over a second's worth has arrived, so the quit
  // falls in the middle of the transfer and not before it began.
  const bool arriving = test_support::eventually(
      [&] {
        auto files = velmor::testing::packages_in(config.download_dir);
        std::error_code ec;
        return files.size() == 1 && fs::file_size(files.front(), ec) > 2048;
      },
      30s, 5ms);
  ASSERT_TRUE(arriving);

  // Quitting shuts the application down.
  const auto quit = std::chrono::steady_clock::now();
  // The destructor runs inside reset(), on this thread, so the time around this call is the whole
  // length of the shutdown.
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - quit, kQuitLimit);
  EXPECT_TRUE(test_support::entries_of(config.download_dir).empty());
  // The ended transfer is reported as an ordinary failed download. Just the start of the text is
  // compared, leaving the cause after it open.
  auto failed = logs.find("update failed");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->field("error").starts_with("download failed: ")) << failed->field("error");
}

// A valid update is on offer, but the program sits in an unmarked folder. Both ways in, the
// automatic passes and the install from the card, must stop with "no updater" before any request
// is made.
TEST(UpdateInstall, AProgramKeptAmongTheUsersFilesIsOfferedNoUpdateAndDownloadsNothing) {
  velmor::testing::TempDir dir;
  auto server = velmor::testing::TestServer::start_https({"localhost"}, 0);
  ASSERT_TRUE(server) << server.error().text;
  std::ofstream(dir.path() / "ca.pem") << (*server)->certificate_pem();
  const std::string origin = "https://localhost:" + std::to_string((*server)->port());
  const std::string package = "a release of the program";
  velmor::testing::MinisignKeyPair key;
  // The offer is complete and signed with the key the updater is given, so a refusal cannot come
  // from a missing or badly signed package.
  const std::string signature = key.sign(package, true, "velmor 99.0.0");
  (*server)->serve(
      "/desktop/update/linux/x86_64/" + running_version_text(),
      {"application/json",
       R"({"version":"99.0.0","url":")" + origin + R"(/pkg.tar.gz","signature":")" +
           velmor::testing::base64(reinterpret_cast<const unsigned char*>(signature.data()),
                                   signature.size()) +
           R"("})"});
  (*server)->serve("/pkg.tar.gz", {"application/gzip", package});

  // The program in ~/bin, beside the user's own files.
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "velmor") << "#!/bin/sh\n";
  // This file stands for the user's data: at the end the folder must still hold two entries and
  // this text unchanged.
  std::ofstream(bin / "notes.txt") << "mine";
  framework::UpdaterConfig config;
  config.public_key = key.public_key_base64();
  config.current_version = running_version_text();
  config.install_dir = bin;
  config.program_name = "velmor";
  config.download_dir = dir.path() / "data";
  config.extra_ca_file = (dir.path() / "ca.pem").string();
  // The builder receives the cards under their UpdateCards type, while the test keeps this pointer
  // to read what was posted.
  auto cards = std::make_shared<testing::RecordedCards>();
  framework::Builder builder;
  builder.plugin(framework::make_curl_updater(config));
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<UpdateState>());
  builder.manage(std::make_shared<DetectState>());
  builder.manage(std::shared_ptr<UpdateCards>(cards));
  framework::Context context;
  context.identifier = "app.velmor.update.test";
  framework::App app = std::move(builder).build_headless(std::move(context));
  const auto env = system::fixed_environment({{"VELMOR_URL", origin}});

  // Two automatic checks with auto_update on, then the card's install.
  log::Capture logs;
  // Time on this clock moves only through advance(), so the second check comes due without a real
  // wait.
  VirtualClock clock;
  AutomaticUpdate passes(clock.now(), clock, env);
  passes.run_pass(app.handle());
  // Moving on by the full interval makes the next check due; together the two passes account for
  // the count of 2 below.
  clock.advance(kUpdateCheckEvery);
  passes.run_pass(app.handle());
  install_update_now(app.handle(), clock, env);
  // The install reports its failure some time after the call returns, so its log entry is awaited
  // before anything is counted.
  ASSERT_TRUE(
      test_support::eventually([&] { return logs.find("update failed").has_value(); }, 30s, 5ms));
  // The condition never holds, so the loop turns for the full 50 ms. Without this, a card still
  // waiting in the queue would be missed and the empty list would prove nothing.
  framework::run_until([] { return false; }, 50ms);  // cards posted to the main thread

  EXPECT_EQ(logs.count("update check failed"), 2u);
  EXPECT_EQ(logs.find("update check failed")->field("error"), "no updater");
  EXPECT_EQ(logs.find("update failed")->field("error"), "no updater");
  {
    std::lock_guard g(cards->m);
    // front() is evaluated only when the expectation fails, that is, when the list has an element.
    EXPECT_TRUE(cards->posted.empty()) << cards->posted.front();
  }
  EXPECT_FALSE(*app.handle().state<UpdateState>().available_version.lock());
  // Said once, naming the folder.
  EXPECT_EQ(logs.count("updates refused: the program's folder is not its own installation"), 1u);
  auto refused = logs.find("updates refused: the program's folder is not its own installation");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->field("folder"), bin.string());
  // No request at all: the refusal comes before even the manifest is asked for.
  EXPECT_TRUE((*server)->requests().empty());
  EXPECT_FALSE(fs::exists(config.download_dir));
  EXPECT_EQ(test_support::entries_of(bin).size(), 2u);
  std::string notes;
  std::getline(std::ifstream(bin / "notes.txt"), notes);
  EXPECT_EQ(notes, "mine");
}

}  // namespace
}  // namespace velmor::app
