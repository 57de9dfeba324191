// The "update" card's install against a loopback HTTPS server that sends
// the package slowly: quitting the program ends the transfer instead of
// waiting for the rest of the package.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/state.hpp"
#include "app/update_state.hpp"
#include "app/updater/update_flow.hpp"
#include "framework/plugins/updater.hpp"
#include "minisign_signer.hpp"
#include "test_server.hpp"
#include "util/log.hpp"
#include "util/testing/eventually.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The longest a quit may take: the quit waiter's 80 checks and its pause.
constexpr auto kQuitLimit = 9500ms;

TEST(UpdateInstall, QuitEndsAnInstallWhosePackageComesSlowly) {
  velmor::testing::TempDir dir;
  auto server = velmor::testing::TestServer::start_https({"localhost"}, 0);
  ASSERT_TRUE(server) << server.error().text;
  std::ofstream(dir.path() / "ca.pem") << (*server)->certificate_pem();
  const std::string origin = "https://localhost:" + std::to_string((*server)->port());

  // 120 KiB at 2 KB a second: about a minute for the whole package.
  std::string package(120 * 1024, '\0');
  std::mt19937 random(3);
  for (char& c : package) c = static_cast<char>(random());
  velmor::testing::MinisignKeyPair key;
  const std::string signature = key.sign(package, true, "velmor 99.0.0");
  const std::string manifest =
      R"({"version":"99.0.0","url":")" + origin + R"(/pkg.tar.gz","signature":")" +
      velmor::testing::base64(reinterpret_cast<const unsigned char*>(signature.data()),
                              signature.size()) +
      R"("})";
  (*server)->serve("/desktop/update/linux/x86_64/" + running_version_text(),
                   {"application/json", manifest});
  velmor::testing::TestPage slow{"application/gzip", package};
  slow.bytes_per_second = 2048;
  (*server)->serve("/pkg.tar.gz", slow);

  framework::UpdaterConfig config;
  config.public_key = key.public_key_base64();
  config.current_version = running_version_text();
  config.install_dir = dir.path() / "install";
  config.program_name = "velmor";
  config.download_dir = dir.path() / "data";
  config.extra_ca_file = (dir.path() / "ca.pem").string();
  framework::Builder builder;
  builder.plugin(framework::make_curl_updater(config));
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<UpdateState>());
  framework::Context context;
  context.identifier = "app.velmor.update.test";
  std::optional<framework::App> app(std::move(builder).build_headless(std::move(context)));

  log::Capture logs;
  install_update_now(app->handle(), system_clock(),
                     system::fixed_environment({{"VELMOR_URL", origin}}));
  const bool arriving = test_support::eventually(
      [&] {
        auto files = test_support::entries_of(config.download_dir);
        std::error_code ec;
        return files.size() == 1 && fs::file_size(files.front(), ec) > 2048;
      },
      30s, 5ms);
  ASSERT_TRUE(arriving);

  // Quitting shuts the application down.
  const auto quit = std::chrono::steady_clock::now();
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - quit, kQuitLimit);
  EXPECT_TRUE(test_support::entries_of(config.download_dir).empty());
  auto failed = logs.find("update failed");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->field("error").starts_with("download failed: ")) << failed->field("error");
}

}  // namespace
}  // namespace velmor::app
