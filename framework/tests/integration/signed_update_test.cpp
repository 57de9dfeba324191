// Signed updates end to end against a loopback HTTPS server: check, download,
// verify, install into a folder of its own and restart from it; and every way
// a package can be refused, with the installed folder left untouched.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "framework/plugins/updater.hpp"
#include "minisign_signer.hpp"
#include "test_server.hpp"

namespace velmor::framework {
namespace {

namespace fs = std::filesystem;
using velmor::testing::MinisignKeyPair;
using velmor::testing::TempDir;
using velmor::testing::TestServer;
using velmor::testing::with_server;

constexpr const char* kEndpointPath = "/desktop/update/linux/x86_64/0.7.5";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text,
           fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

// A program that notes where it ran from and with which arguments.
std::string marker_program(const fs::path& marker, const std::string& version) {
  return "#!/bin/sh\necho \"" + version + " $0 $*\" > '" + marker.string() + "'\n";
}

class SignedUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = TestServer::start_https({"localhost"}, 0);
    ASSERT_TRUE(server) << server.error().text;
    server_ = std::move(*server);
    write(dir_.path() / "ca.pem", server_->certificate_pem());
    install_ = dir_.path() / "install";
    write(install_ / "velmor", marker_program(marker(), "0.7.5"), fs::perms::owner_all);
    write(install_ / "old-only.txt", "left from 0.7.5");
    package_ = make_package("0.8.0");
  }

  fs::path marker() const { return dir_.path() / "ran.txt"; }
  std::string origin(const std::string& scheme = "https") const {
    return scheme + "://localhost:" + std::to_string(server_->port());
  }

  // A package: a gzip-compressed tar of a new program and a data file.
  std::string make_package(const std::string& version) {
    const fs::path content = dir_.path() / ("content-" + version);
    write(content / "velmor", marker_program(marker(), version), fs::perms::owner_all);
    write(content / "share" / "notes.txt", "release " + version);
    const fs::path archive = dir_.path() / ("velmor-" + version + ".tar.gz");
    const std::string command =
        "tar -czf '" + archive.string() + "' -C '" + content.string() + "' .";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read(archive);
  }

  void publish(const std::string& body, const std::string& signature) {
    const std::string manifest =
        R"({"version":"0.8.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",)"
        R"("url":")" +
        origin() + R"(/pkg.tar.gz","signature":")" + signature + R"("})";
    server_->serve(kEndpointPath, {"application/json", manifest, 200});
    server_->serve("/pkg.tar.gz", {"application/gzip", body, 200});
  }

  UpdaterConfig config(const MinisignKeyPair& key) const {
    UpdaterConfig c;
    c.public_key = key.public_key_base64();
    c.current_version = "0.7.5";
    c.install_dir = install_;
    c.program_name = "velmor";
    c.restart_arguments = {"--restarted"};
    c.download_dir = dir_.path() / "data";
    c.extra_ca_file = (dir_.path() / "ca.pem").string();
    return c;
  }

  std::string endpoint(const std::string& scheme = "https") const {
    return origin(scheme) +
           "/desktop/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}";
  }

  static std::string encoded(const std::string& signature) {
    return velmor::testing::base64(reinterpret_cast<const unsigned char*>(signature.data()),
                                   signature.size());
  }

  // The whole road, as the update flow walks it; the error of the first
  // step that fails.
  Status update(const UpdaterConfig& c, const std::string& endpoint_url) {
    return with_server([&] { return update_now(c, endpoint_url); });
  }
  Status update_now(const UpdaterConfig& c, const std::string& endpoint_url) {
    auto updater = make_curl_updater(c)->build({endpoint_url});
    if (!updater) return fail(updater.error().text);
    auto found = (*updater)->check();
    if (!found) return fail(found.error().text);
    if (!*found) return fail("no update");
    auto package = (*updater)->download(**found);
    if (!package) return fail(package.error().text);
    return (*updater)->install(**found, **package);
  }

  void expect_untouched() {
    EXPECT_EQ(read(install_ / "velmor"), marker_program(marker(), "0.7.5"));
    EXPECT_EQ(read(install_ / "old-only.txt"), "left from 0.7.5");
    // Nothing is left behind: no package, no half-unpacked folder.
    EXPECT_TRUE(!fs::exists(dir_.path() / "data") || fs::is_empty(dir_.path() / "data"));
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      EXPECT_EQ(entry.path().filename().string().find("install.update-"), std::string::npos);
    }
  }

  TempDir dir_;
  std::unique_ptr<TestServer> server_;
  fs::path install_;
  std::string package_;
  MinisignKeyPair key_;
};

TEST_F(SignedUpdate, AVerifiedPackageReplacesTheInstalledFolderAndTheProgramRestartsFromIt) {
  publish(package_, encoded(key_.sign(package_)));
  const UpdaterConfig c = config(key_);
  auto done = update(c, endpoint());
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(read(install_ / "share" / "notes.txt"), "release 0.8.0");
  EXPECT_FALSE(fs::exists(install_ / "old-only.txt"));  // the folder was replaced whole
  EXPECT_TRUE(fs::is_empty(dir_.path() / "data"));      // the download is gone
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), std::string(kEndpointPath) + "?bundle=tar.gz");

  // The restart replaces the process: done in a child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto updater = make_curl_updater(c)->build({endpoint()});
    // A restart that works never returns; one that fails says so by exit status.
    if (updater) ignore_failure((*updater)->restart());
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read(marker()), "0.8.0 " + (install_ / "velmor").string() + " --restarted\n");
}

TEST_F(SignedUpdate, NoAnswerOrAnOlderVersionIsNoUpdate) {
  server_->serve(kEndpointPath, {"application/json", "", 204});
  EXPECT_EQ(update(config(key_), endpoint()).error().text, "no update");
  server_->serve(
      kEndpointPath,
      {"application/json", R"({"version":"0.7.5","url":"https://x/p","signature":"s"})", 200});
  EXPECT_EQ(update(config(key_), endpoint()).error().text, "no update");
  expect_untouched();
}

TEST_F(SignedUpdate, EveryUnverifiedPackageIsRefusedAndNothingIsReplaced) {
  MinisignKeyPair other;
  std::string flipped = package_;
  flipped[flipped.size() / 2] ^= 0x01;
  struct Case {
    std::string name;
    std::string body;
    std::string signature;
    std::string endpoint;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a flipped byte", flipped, encoded(key_.sign(package_)), endpoint(),
       "the update's signature does not match its content"},
      {"a wrong key", package_, encoded(other.sign(package_)), endpoint(),
       "the update was signed with another key"},
      {"a missing signature", package_, "", endpoint(), "the update has no signature"},
      {"an http endpoint", package_, encoded(key_.sign(package_)), endpoint("http"),
       "the update endpoint must use https"},
  };
  for (const auto& c : cases) {
    publish(c.body, c.signature);
    auto done = update(config(key_), c.endpoint);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().text, c.error) << c.name;
    expect_untouched();
  }
}

TEST_F(SignedUpdate, APackageChangedAfterItsDownloadIsNotInstalled) {
  publish(package_, encoded(key_.sign(package_)));
  auto updater = make_curl_updater(config(key_))->build({endpoint()});
  ASSERT_TRUE(updater);
  auto found = with_server([&] { return (*updater)->check(); });
  ASSERT_TRUE(found && *found);
  auto package = with_server([&] { return (*updater)->download(**found); });
  ASSERT_TRUE(package) << package.error().text;
  // The file waits in the user's data folder until the install.
  std::fstream(package.value()->file(), std::ios::in | std::ios::out | std::ios::binary)
      .write("X", 1);
  auto installed = (*updater)->install(**found, **package);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, "the update's signature does not match its content");
  package->reset();
  expect_untouched();
}

TEST_F(SignedUpdate, AStopEndsARequestThatGetsNoAnswer) {
  // A server that takes the connection and never says a word.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  auto updater = make_curl_updater(config(key_))
                     ->build({"https://localhost:" + std::to_string(ntohs(addr.sin_port)) + "/u"});
  ASSERT_TRUE(updater);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto found = (*updater)->check(stop.get_token());
  EXPECT_FALSE(found);
  // Far below the request's own time limits.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ::close(silent);
}

}  // namespace
}  // namespace velmor::framework
