// Signed updates end to end against a loopback HTTPS server: check, download,
// verify, install into a folder of its own and restart from it; and every way
// a package can be refused, with the installed folder left untouched.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "framework/plugins/updater.hpp"
#include "minisign_signer.hpp"
#include "test_server.hpp"
#include "util/testing/eventually.hpp"

namespace velmor::framework {
namespace {

namespace fs = std::filesystem;
using velmor::testing::MinisignKeyPair;
using velmor::testing::TempDir;
using velmor::testing::TestPage;
using velmor::testing::TestServer;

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

  // A package: a gzip-compressed tar of a new program and a data file, and
  // `noise` bytes that do not compress when asked for.
  std::string make_package(const std::string& version, size_t noise = 0) {
    const fs::path content = dir_.path() / ("content-" + version);
    write(content / "velmor", marker_program(marker(), version), fs::perms::owner_all);
    write(content / "share" / "notes.txt", "release " + version);
    if (noise > 0) {
      std::mt19937 random(7);
      std::string bytes(noise, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      write(content / "share" / "noise.bin", bytes);
    }
    const fs::path archive = dir_.path() / ("velmor-" + version + ".tar.gz");
    const std::string command =
        "tar -czf '" + archive.string() + "' -C '" + content.string() + "' .";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read(archive);
  }

  // The manifest offers version 0.8.0 (with `size` when given); the
  // package is served as `page` says, its body `body`.
  void publish(const std::string& body, const std::string& signature,
               std::optional<uint64_t> size = std::nullopt, TestPage page = {}) {
    const std::string manifest =
        R"({"version":"0.8.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",)"
        R"("url":")" +
        origin() + R"(/pkg.tar.gz","signature":")" + signature + "\"" +
        (size ? R"(,"size":)" + std::to_string(*size) : std::string()) + "}";
    server_->serve(kEndpointPath, {"application/json", manifest, 200});
    page.content_type = "application/gzip";
    page.body = body;
    server_->serve("/pkg.tar.gz", std::move(page));
  }

  // The Base64 of a signature whose trusted comment names `version`, as the
  // release flow signs.
  std::string signed_as(const std::string& content, const std::string& version = "0.8.0",
                        bool prehashed = true) const {
    return encoded(key_.sign(content, prehashed, "velmor " + version));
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
    return update_now(c, endpoint_url);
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

  // What an updater of `c` found and downloaded of the published update.
  struct Downloaded {
    std::unique_ptr<Updater> updater;
    UpdateRecord update;
    std::shared_ptr<VerifiedPackage> package;  // nothing when a step failed
  };
  Downloaded download_published(const UpdaterConfig& c) {
    Downloaded out;
    auto updater = make_curl_updater(c)->build({endpoint()});
    if (!updater) return out;
    out.updater = std::move(*updater);
    auto found = out.updater->check();
    if (!found || !*found) return out;
    out.update = **found;
    auto package = out.updater->download(out.update);
    if (package) out.package = *package;
    return out;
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
  publish(package_, signed_as(package_), package_.size());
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
      {"a flipped byte", flipped, signed_as(package_), endpoint(),
       "the update's signature does not match its content"},
      {"a wrong key", package_, encoded(other.sign(package_, true, "velmor 0.8.0")), endpoint(),
       "the update was signed with another key"},
      {"a missing signature", package_, "", endpoint(), "the update has no signature"},
      {"an http endpoint", package_, signed_as(package_), endpoint("http"),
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
  publish(package_, signed_as(package_));
  Downloaded downloaded = download_published(config(key_));
  ASSERT_TRUE(downloaded.package);
  // The file waits in the user's data folder until the install.
  std::fstream(downloaded.package->file(), std::ios::in | std::ios::out | std::ios::binary)
      .write("X", 1);
  auto installed = downloaded.updater->install(downloaded.update, *downloaded.package);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, "the update's signature does not match its content");
  downloaded.package.reset();
  expect_untouched();
}

TEST_F(SignedUpdate, OnlyAPackageSignedAsANewerReleaseIsInstalledWhateverTheManifestSays) {
  // The manifest is not signed: every case below is offered as 0.8.0.
  const std::string older = make_package("0.7.4");
  struct Case {
    std::string name;
    std::string body;
    std::string signature;
    std::optional<std::string> error;  // nothing: installed
  };
  const std::vector<Case> cases = {
      {"an older release", older, signed_as(older, "0.7.4"),
       "the update's signed version 0.7.4 is not newer than the running version 0.7.5"},
      {"the running release", package_, signed_as(package_, "0.7.5"),
       "the update's signed version 0.7.5 is not newer than the running version 0.7.5"},
      {"a pre-release of the running one", package_, signed_as(package_, "0.7.5-rc.1"),
       "the update's signed version 0.7.5-rc.1 is not newer than the running version 0.7.5"},
      {"minisign's own comment", package_,
       encoded(key_.sign(package_, true, "timestamp:1700000000\tfile:velmor-0.8.0.tar.gz")),
       "the update's signature names no version"},
      {"another product's comment", package_, encoded(key_.sign(package_, true, "velmorx 0.8.0")),
       "the update's signature names no version"},
      {"a legacy signature of a newer release", package_, signed_as(package_, "0.8.0", false),
       std::nullopt},
  };
  for (const auto& c : cases) {
    publish(c.body, c.signature);
    auto done = update(config(key_), endpoint());
    if (c.error) {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().text, *c.error) << c.name;
      expect_untouched();
    } else {
      ASSERT_TRUE(done) << c.name << ": " << done.error().text;
      EXPECT_EQ(read(install_ / "share" / "notes.txt"), "release 0.8.0");
    }
  }
}

TEST_F(SignedUpdate, TheInstallChecksTheSignedVersionAgain) {
  // A package downloaded under one signature and installed under another
  // that calls the same bytes an older release.
  publish(package_, signed_as(package_));
  Downloaded downloaded = download_published(config(key_));
  ASSERT_TRUE(downloaded.package);
  UpdateRecord relabelled = downloaded.update;
  relabelled.signature = signed_as(package_, "0.7.0");
  auto installed = downloaded.updater->install(relabelled, *downloaded.package);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text,
            "the update's signed version 0.7.0 is not newer than the running version 0.7.5");
  downloaded.package.reset();
  expect_untouched();
}

TEST_F(SignedUpdate, APackageLargerThanAllowedIsGivenUpWhileItArrivesAndRemoved) {
  // A limit of 64 KiB for the build; a package of 100 KiB that gzip cannot
  // shrink.
  const std::string large = make_package("0.8.0", 100 * 1024);
  ASSERT_GT(large.size(), 64u * 1024);
  UpdaterConfig limited = config(key_);
  limited.max_package_bytes = 64 * 1024;
  TestPage unannounced;
  unannounced.announce_length = false;
  struct Case {
    std::string name;
    std::string body;
    std::optional<uint64_t> declared;
    TestPage page;
    std::string error;
    bool requested;  // whether the package was asked for at all
  };
  const std::vector<Case> cases = {
      {"over the build's limit",
       large,
       std::nullopt,
       {},
       "the update is larger than 65536 bytes",
       true},
      {"over the build's limit, its length not announced", large, std::nullopt, unannounced,
       "the update is larger than 65536 bytes", true},
      {"over the size the manifest declares",
       package_,
       100,
       {},
       "the update is larger than 100 bytes",
       true},
      {"over the declared size, its length not announced", package_, 100, unannounced,
       "the update is larger than 100 bytes", true},
      {"declared over the build's limit",
       large,
       uint64_t{2} << 30,
       {},
       "the update is larger than 65536 bytes",
       false},
  };
  for (const auto& c : cases) {
    publish(c.body, signed_as(c.body), c.declared, c.page);
    const size_t before = server_->requests().size();
    auto done = update(limited, endpoint());
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().text, c.error) << c.name;
    const auto requests = server_->requests();
    const bool requested =
        std::find(requests.begin() + before, requests.end(), "/pkg.tar.gz") != requests.end();
    EXPECT_EQ(requested, c.requested) << c.name;
    expect_untouched();
  }
  // Within the limit it installs.
  limited.max_package_bytes = large.size();
  publish(large, signed_as(large), large.size(), unannounced);
  auto done = update(limited, endpoint());
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(fs::file_size(install_ / "share" / "noise.bin"), 100u * 1024);
}

TEST_F(SignedUpdate, AStopEndsADownloadFromASlowServerAndRemovesWhatArrived) {
  // 2 KB a second: the whole package would take about a minute.
  const std::string large = make_package("0.8.0", 120 * 1024);
  TestPage slow;
  slow.bytes_per_second = 2048;
  publish(large, signed_as(large), std::nullopt, slow);
  const UpdaterConfig c = config(key_);
  auto updater = make_curl_updater(c)->build({endpoint()});
  ASSERT_TRUE(updater);
  auto found = (*updater)->check();
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error().text);

  std::stop_source stop;
  auto download = std::async(std::launch::async,
                             [&] { return (*updater)->download(**found, stop.get_token()); });
  // Once part of the package has arrived.
  auto arriving = [&] {
    auto files = velmor::test_support::entries_of(c.download_dir);
    std::error_code ec;
    return files.size() == 1 && fs::file_size(files.front(), ec) > 2048;
  };
  ASSERT_TRUE(velmor::test_support::eventually(arriving, std::chrono::seconds(30),
                                               std::chrono::milliseconds(5)));
  stop.request_stop();
  // Far sooner than the rest of the package would take.
  EXPECT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto package = download.get();
  ASSERT_FALSE(package);
  EXPECT_TRUE(package.error().text.starts_with("download failed: ")) << package.error().text;
  EXPECT_TRUE(velmor::test_support::entries_of(c.download_dir).empty());
}

TEST_F(SignedUpdate, TheNextStartRemovesWhatAnInterruptedUpdateLeftAndUpdatesAgain) {
  const UpdaterConfig c = config(key_);
  // A package whose download was cut short, and the old files a swap had
  // set aside when the process was killed, named as the updater names them.
  write(c.download_dir / "update-Q7f2Lk", "half a package");
  write(dir_.path() / "install.update-Zr81xA" / "velmor", marker_program(marker(), "0.7.4"),
        fs::perms::owner_all);
  write(dir_.path() / "install.update-Zr81xA" / "share" / "notes.txt", "release 0.7.4");
  // Never the updater's: other names, and a link to a file elsewhere.
  write(c.download_dir / "settings.json", "{}");
  write(c.download_dir / "update-notes.txt", "not a package");
  write(dir_.path() / "outside.txt", "kept");
  fs::create_symlink(dir_.path() / "outside.txt", c.download_dir / "update-Lk9sd0");
  write(dir_.path() / "other.update-Zr81xA" / "file", "kept");
  // A package of an update under way (another instance's) is in use.
  publish(package_, signed_as(package_));
  Downloaded in_use = download_published(c);
  ASSERT_TRUE(in_use.package);

  // The next start: the updater is set up with the application.
  auto plugin = make_curl_updater(c);
  framework::Builder builder;
  auto app = std::move(builder).build_headless(framework::Context{});
  auto handle = app.handle();
  ASSERT_TRUE(plugin->setup(handle));

  EXPECT_FALSE(fs::exists(c.download_dir / "update-Q7f2Lk"));
  EXPECT_FALSE(fs::exists(dir_.path() / "install.update-Zr81xA"));
  EXPECT_TRUE(fs::exists(in_use.package->file()));
  EXPECT_EQ(read(c.download_dir / "settings.json"), "{}");
  EXPECT_EQ(read(c.download_dir / "update-notes.txt"), "not a package");
  EXPECT_EQ(read(c.download_dir / "update-Lk9sd0"), "kept");
  EXPECT_EQ(read(dir_.path() / "other.update-Zr81xA" / "file"), "kept");
  EXPECT_EQ(read(install_ / "velmor"), marker_program(marker(), "0.7.5"));

  in_use.package.reset();
  auto done = update(c, endpoint());
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(read(install_ / "share" / "notes.txt"), "release 0.8.0");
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
