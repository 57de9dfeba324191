// Signed updates end to end against a loopback HTTPS server: check, download,
// verify, install into a folder of its own and restart from it; every way
// a package can be refused, with the installed folder left untouched; the
// folders that are no installation of the program and are never replaced;
// and what a later start clears away of an interrupted update.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "framework/plugins/updater.hpp"
#include "installation.hpp"
#include "minisign_signer.hpp"
#include "test_server.hpp"
#include "util/log.hpp"
#include "util/testing/eventually.hpp"
#include "util/unique_fd.hpp"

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

// Every file, link and folder under `folder` with its content or target.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).generic_string();
    if (entry.is_symlink()) {
      out[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[name] = "folder";
    } else {
      out[name] = read(entry.path());
    }
  }
  return out;
}

// The names in `folder` that begin with `prefix`.
std::set<std::string> named(const fs::path& folder, const std::string& prefix) {
  std::set<std::string> out;
  for (const auto& entry : velmor::test_support::entries_of(folder)) {
    const std::string name = entry.filename().string();
    if (name.starts_with(prefix)) out.insert(name);
  }
  return out;
}

// What `after` holds that `before` did not.
std::set<std::string> added(const std::set<std::string>& before,
                            const std::set<std::string>& after) {
  std::set<std::string> out;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::inserter(out, out.end()));
  return out;
}

// Runs `step` in a child process that ends without any clean-up, as a
// killed or crashed program does; answers its wait status.
int in_a_process_that_dies(const std::function<void()>& step) {
  const pid_t child = ::fork();
  if (child == 0) {
    step();
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Puts `tools` first on PATH for as long as it lives, so that the programs
// in it stand in for the system's.
class ToolsFirstOnPath {
 public:
  explicit ToolsFirstOnPath(const fs::path& tools) : saved_(::getenv("PATH")) {
    ::setenv("PATH", (tools.string() + ":" + saved_).c_str(), 1);
  }
  ~ToolsFirstOnPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

std::string real_tar() {
  return fs::exists("/usr/bin/tar") ? "/usr/bin/tar" : "/bin/tar";
}

// Whether some process waits for the lock of `file` (the kernel lists the
// waiters of a lock with an arrow).
bool lock_awaited(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" -> ") != std::string::npos && line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A line of the updater's record of what it made, naming `text` with the
// device, inode and birth time of what `real` is.
std::string record_line(const std::string& text, const fs::path& real) {
  struct statx st {};
  EXPECT_EQ(::statx(AT_FDCWD, real.c_str(), 0, STATX_INO | STATX_BTIME, &st), 0) << real;
  const bool born = (st.stx_mask & STATX_BTIME) != 0;
  return std::to_string(makedev(st.stx_dev_major, st.stx_dev_minor)) + ' ' +
         std::to_string(st.stx_ino) + ' ' + std::to_string(born ? st.stx_btime.tv_sec : 0) + ' ' +
         std::to_string(born ? st.stx_btime.tv_nsec : 0) + ' ' + text + '\n';
}

class SignedUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = TestServer::start_https({"localhost"}, 0);
    ASSERT_TRUE(server) << server.error().text;
    server_ = std::move(*server);
    write(dir_.path() / "ca.pem", server_->certificate_pem());
    install_ = dir_.path() / "install";
    install_release_075();
    package_ = make_package("0.8.0");
  }

  // The installed folder as release 0.7.5 left it.
  void install_release_075() {
    fs::remove_all(install_);
    write(install_ / "velmor", marker_program(marker(), "0.7.5"), fs::perms::owner_all);
    write(install_ / "old-only.txt", "left from 0.7.5");
    velmor::testing::mark_installation(install_);
  }

  fs::path marker() const { return dir_.path() / "ran.txt"; }
  std::string origin(const std::string& scheme = "https") const {
    return scheme + "://localhost:" + std::to_string(server_->port());
  }

  // A package as the release packaging makes it: a gzip-compressed tar of a
  // new program and a data file, and `noise` bytes that do not compress when
  // asked for, with its installation marker.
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
    const std::string command = "'" VELMOR_SOURCE_DIR "/docs/package-release' '" +
                                content.string() + "' '" + archive.string() + "'";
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

TEST_F(SignedUpdate, AFolderThatIsNotTheProgramsOwnInstallationIsNeitherUpdatedNorAskedFor) {
  publish(package_, signed_as(package_));
  const std::string not_named = "it holds a file that its installation marker does not name";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string reason;
    std::string file;  // the entry named in the log line, if any
  };
  const std::vector<Case> cases = {
      {"the program kept among the user's files (~/bin, a build folder)",
       [&] {
         fs::remove(install_ / ".velmor-install");
         write(install_ / "notes.txt", "mine");
       },
       "it holds no installation marker", ""},
      {"a file the user put into the installation", [&] { write(install_ / "notes.txt", "mine"); },
       not_named, "notes.txt"},
      {"a folder the user put into the installation",
       [&] { write(install_ / "scripts" / "backup.sh", "#!/bin/sh\n"); }, not_named, "scripts"},
      {"a link the user put into the installation",
       [&] { fs::create_symlink(dir_.path() / "ca.pem", install_ / "ca.pem"); }, not_named,
       "ca.pem"},
      {"another program's marker",
       [&] { write(install_ / ".velmor-install", "velmorx installation\nvelmor\nold-only.txt\n"); },
       "its installation marker is not the program's", ""},
      {"a marker that is a link to one elsewhere",
       [&] {
         fs::rename(install_ / ".velmor-install", dir_.path() / "marker");
         fs::create_symlink(dir_.path() / "marker", install_ / ".velmor-install");
       },
       "it holds no installation marker", ""},
  };
  for (const auto& c : cases) {
    install_release_075();
    c.arrange();
    const auto before = snapshot(install_);
    const size_t requests = server_->requests().size();
    log::Capture logs;
    auto plugin = make_curl_updater(config(key_));
    // Every attempt is refused; the log says it once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto updater = plugin->build({endpoint()});
      ASSERT_FALSE(updater) << c.name;
      EXPECT_NE(updater.error().text.find(install_.string()), std::string::npos) << c.name;
    }
    EXPECT_EQ(logs.count("updates refused: the program's folder is not its own installation"), 1u)
        << c.name;
    auto refused = logs.find("updates refused: the program's folder is not its own installation");
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(refused->field("folder"), install_.string()) << c.name;
    EXPECT_EQ(refused->field("reason"), c.reason) << c.name;
    EXPECT_EQ(refused->field("file"), c.file) << c.name;
    // Nothing asked for, nothing downloaded, nothing of the folder touched.
    EXPECT_EQ(server_->requests().size(), requests) << c.name;
    EXPECT_TRUE(!fs::exists(dir_.path() / "data") || fs::is_empty(dir_.path() / "data")) << c.name;
    EXPECT_EQ(snapshot(install_), before) << c.name;
  }
}

TEST_F(SignedUpdate, AFileTheUserPutIntoTheInstallationAfterTheDownloadIsKept) {
  publish(package_, signed_as(package_));
  Downloaded downloaded = download_published(config(key_));
  ASSERT_TRUE(downloaded.package);
  write(install_ / "notes.txt", "mine");
  log::Capture logs;
  auto installed = downloaded.updater->install(downloaded.update, *downloaded.package);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().text.find("notes.txt"), std::string::npos) << installed.error().text;
  auto refused = logs.find("updates refused: the program's folder is not its own installation");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->field("folder"), install_.string());
  EXPECT_EQ(refused->field("file"), "notes.txt");
  EXPECT_EQ(read(install_ / "notes.txt"), "mine");
  fs::remove(install_ / "notes.txt");
  downloaded.package.reset();
  expect_untouched();
}

TEST_F(SignedUpdate, AFileTheUserPutsIntoTheInstallationWhileTheUpdateRunsIsKept) {
  publish(package_, signed_as(package_));
  const UpdaterConfig c = config(key_);
  const fs::path record = c.download_dir / "update-files.record";
  const fs::path tools = dir_.path() / "tools";
  const fs::path unpacking = dir_.path() / "unpacking";
  const fs::path go = dir_.path() / "go";
  const std::string user_file = "write '" + (install_ / "my-notes.txt").string() + "'";
  struct Case {
    std::string name;
    // The stand-in tar, before it hands over to the real one.
    std::string tar;
    // What happens beside the update while it runs.
    std::function<void()> meanwhile;
    bool swapped;  // whether the update goes through
  };
  const std::vector<Case> cases = {
      {"while the package is unpacked",
       "printf mine > '" + (install_ / "my-notes.txt").string() + "'\n", [] {}, false},
      // The record is held until the update waits for it to note the old
      // folder, after its last look at the installation; the file comes then.
      {"after the last look at the installation, just before the swap",
       "touch '" + unpacking.string() + "'\ni=0\nwhile [ ! -e '" + go.string() +
           "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n",
       [&] {
         ASSERT_TRUE(velmor::test_support::eventually([&] { return fs::exists(unpacking); },
                                                      std::chrono::seconds(30)));
         UniqueFd held(::open(record.c_str(), O_RDWR | O_CLOEXEC));
         ASSERT_TRUE(held);
         ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
         write(go, "");
         ASSERT_TRUE(velmor::test_support::eventually([&] { return lock_awaited(record); },
                                                      std::chrono::seconds(30)));
         write(install_ / "my-notes.txt", "mine");
       },
       true},
  };
  for (const auto& t : cases) {
    install_release_075();
    fs::remove(unpacking);
    fs::remove(go);
    const auto before = snapshot(install_);
    write(tools / "tar", "#!/bin/sh\n" + t.tar + "exec " + real_tar() + " \"$@\"\n",
          fs::perms::owner_all);
    log::Capture logs;
    Status done;
    {
      ToolsFirstOnPath path(tools);
      auto update_running = std::async(std::launch::async, [&] { return update(c, endpoint()); });
      t.meanwhile();
      done = update_running.get();
    }
    const auto beside = named(dir_.path(), "install.update-");
    EXPECT_EQ(done.ok(), t.swapped) << t.name << (done ? "" : ": " + done.error().text);
    if (done.ok() != t.swapped) continue;
    if (!t.swapped) {
      EXPECT_NE(done.error().text.find("my-notes.txt"), std::string::npos) << done.error().text;
      auto expected = before;
      expected["my-notes.txt"] = "mine";
      EXPECT_EQ(snapshot(install_), expected) << t.name;
      EXPECT_TRUE(beside.empty()) << t.name;
    } else {
      EXPECT_EQ(read(install_ / "velmor"), marker_program(marker(), "0.8.0")) << t.name;
      EXPECT_EQ(read(install_ / "share" / "notes.txt"), "release 0.8.0") << t.name;
      EXPECT_FALSE(fs::exists(install_ / "my-notes.txt")) << t.name;
      // The old folder stays, holding the user's file and nothing of the
      // program's, and the log says where.
      EXPECT_EQ(beside.size(), 1u) << t.name;
      if (beside.size() != 1) continue;
      const fs::path old = dir_.path() / *beside.begin();
      EXPECT_EQ(snapshot(old), (std::map<std::string, std::string>{{"my-notes.txt", "mine"}}))
          << t.name;
      auto kept = logs.find("files that are not the program's kept in the replaced installation");
      EXPECT_TRUE(kept) << t.name;
      if (kept) {
        EXPECT_EQ(kept->field("folder"), old.string()) << t.name;
        EXPECT_EQ(kept->field("files"), "my-notes.txt") << t.name;
      }
      // Nor does a later start take it for a leftover.
      make_curl_updater(c)->remove_leftovers();
      EXPECT_EQ(read(old / "my-notes.txt"), "mine") << t.name;
      fs::remove_all(old);
    }
    EXPECT_TRUE(!fs::exists(c.download_dir) || fs::is_empty(c.download_dir)) << t.name;
  }
}

TEST_F(SignedUpdate, APackageThatIsNoCompleteInstallationIsNotInstalled) {
  // Packed without the release packaging: no marker, or a marker that
  // leaves out a file (which would block every later update).
  const fs::path content = dir_.path() / "content-0.8.0";
  auto pack = [&] {
    const fs::path archive = dir_.path() / "unmarked.tar.gz";
    const std::string command =
        "tar -czf '" + archive.string() + "' -C '" + content.string() + "' .";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read(archive);
  };
  fs::remove(content / ".velmor-install");
  const std::string unmarked = pack();
  velmor::testing::mark_installation(content);
  write(content / "share" / "late.txt", "added after the marker");
  const std::string incomplete = pack();
  // A marker that also names a file the package does not bring: installed,
  // it would make the user's file of that name the program's.
  fs::remove(content / "share" / "late.txt");
  velmor::testing::mark_installation(content);
  std::ofstream(content / ".velmor-install", std::ios::app) << "notes.txt\n";
  const std::string overnamed = pack();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {unmarked, "the update package is no complete installation: it holds no installation marker"},
      {incomplete,
       "the update package is no complete installation: it holds a file that its installation "
       "marker does not name: share/late.txt"},
      {overnamed,
       "the update package is no complete installation: its installation marker names a file "
       "that it does not hold: notes.txt"},
  };
  for (const auto& [body, error] : cases) {
    publish(body, signed_as(body));
    auto done = update(config(key_), endpoint());
    ASSERT_FALSE(done) << error;
    EXPECT_EQ(done.error().text, error);
    expect_untouched();
  }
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
    auto files = velmor::testing::packages_in(c.download_dir);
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

TEST_F(SignedUpdate, TheNextStartRemovesWhatAnInterruptedUpdateMadeAndNothingElse) {
  const UpdaterConfig c = config(key_);
  publish(package_, signed_as(package_));
  // Updates killed half-way, as a crash or a power cut ends them: one while
  // downloading, two while unpacking (a tar that kills the updater once it
  // has unpacked).
  const fs::path tools = dir_.path() / "tools";
  const std::string real_tar = fs::exists("/usr/bin/tar") ? "/usr/bin/tar" : "/bin/tar";
  write(tools / "tar", "#!/bin/sh\n" + real_tar + " \"$@\" && kill -KILL $PPID\nexit 1\n",
        fs::perms::owner_all);
  auto killed_while_downloading = [&] {
    Downloaded downloaded = download_published(c);
    ::_exit(downloaded.package ? 0 : 1);
  };
  auto killed_while_unpacking = [&] {
    ::setenv("PATH", (tools.string() + ":" + ::getenv("PATH")).c_str(), 1);
    Downloaded downloaded = download_published(c);
    if (downloaded.package) {
      ignore_failure(downloaded.updater->install(downloaded.update, *downloaded.package));
    }
    ::_exit(1);
  };
  const int downloaded = in_a_process_that_dies(killed_while_downloading);
  ASSERT_TRUE(WIFEXITED(downloaded) && WEXITSTATUS(downloaded) == 0);
  std::vector<std::string> unpacked;
  for (int i = 0; i < 2; ++i) {
    const auto before = named(dir_.path(), "install.update-");
    const int status = in_a_process_that_dies(killed_while_unpacking);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const auto made = added(before, named(dir_.path(), "install.update-"));
    ASSERT_EQ(made.size(), 1u);
    unpacked.push_back(*made.begin());
  }
  auto packages_left = named(c.download_dir, "update-");
  packages_left.erase("update-files.record");
  ASSERT_EQ(packages_left.size(), 3u);
  ASSERT_TRUE(fs::exists(dir_.path() / unpacked[0] / "share" / "notes.txt"));

  // The user's own, whatever their names: a backup beside the installation,
  // files in the data folder, a link to a file elsewhere, and a folder the
  // user made where the updater had once made one.
  write(dir_.path() / "install.update-backup" / "notes.txt", "kept");
  write(c.download_dir / "update-abcdef", "kept");
  write(c.download_dir / "settings.json", "{}");
  write(dir_.path() / "outside.txt", "kept");
  fs::create_symlink(dir_.path() / "outside.txt", c.download_dir / "update-Lk9sd0");
  fs::remove_all(dir_.path() / unpacked[1]);
  write(dir_.path() / unpacked[1] / "notes.txt", "kept");
  // A package of an update under way (another instance's) is in use.
  Downloaded in_use = download_published(c);
  ASSERT_TRUE(in_use.package);

  // The next start: the updater is set up with the application.
  log::Capture logs;
  auto plugin = make_curl_updater(c);
  framework::Builder builder;
  auto app = std::move(builder).build_headless(framework::Context{});
  auto handle = app.handle();
  ASSERT_TRUE(plugin->setup(handle));

  for (const auto& name : packages_left) EXPECT_FALSE(fs::exists(c.download_dir / name)) << name;
  EXPECT_FALSE(fs::exists(dir_.path() / unpacked[0]));
  EXPECT_EQ(logs.count("leftover of an interrupted update removed"), 4u);
  EXPECT_TRUE(fs::exists(in_use.package->file()));
  EXPECT_EQ(read(dir_.path() / "install.update-backup" / "notes.txt"), "kept");
  EXPECT_EQ(read(c.download_dir / "update-abcdef"), "kept");
  EXPECT_EQ(read(c.download_dir / "settings.json"), "{}");
  EXPECT_EQ(read(c.download_dir / "update-Lk9sd0"), "kept");
  EXPECT_TRUE(fs::is_symlink(c.download_dir / "update-Lk9sd0"));
  EXPECT_EQ(read(dir_.path() / unpacked[1] / "notes.txt"), "kept");
  EXPECT_EQ(read(install_ / "velmor"), marker_program(marker(), "0.7.5"));

  in_use.package.reset();
  auto done = update(c, endpoint());
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(read(install_ / "share" / "notes.txt"), "release 0.8.0");
}

TEST_F(SignedUpdate, AStartRemovesNothingThatAnUpdateDoesNotMakeWhateverTheRecordSays) {
  const UpdaterConfig c = config(key_);
  const fs::path record = c.download_dir / "update-files.record";
  const fs::path documents = dir_.path() / "Documents";
  const std::map<std::string, std::string> users = {{"report.txt", "mine"}};
  // The old installation as a swap leaves it, with a file of the user's
  // that came at the last moment.
  const fs::path replaced = dir_.path() / "install.update-Zz9Yy8";
  struct Case {
    std::string name;
    std::function<std::string()> line;  // arranges what it names
    fs::path folder;
    std::map<std::string, std::string> holds;  // what `folder` holds after the start
  };
  const std::vector<Case> cases = {
      {"a link named like a package to the user's folder, named with a trailing /",
       [&] {
         fs::create_symlink(documents, c.download_dir / "update-Lk9sd0");
         return record_line((c.download_dir / "update-Lk9sd0").string() + "/", documents);
       },
       documents, users},
      {"a link named like an unpacked folder to the user's folder, named with a trailing /",
       [&] {
         fs::create_symlink(documents, dir_.path() / "install.update-Ab12Cd");
         return record_line((dir_.path() / "install.update-Ab12Cd").string() + "/", documents);
       },
       documents, users},
      {"the user's folder", [&] { return record_line(documents.string(), documents); }, documents,
       users},
      {"the user's folder reached through ..",
       [&] { return record_line((c.download_dir / ".." / "Documents").string(), documents); },
       documents, users},
      {"an old installation holding a file of the user's",
       [&] {
         write(replaced / "velmor", marker_program(marker(), "0.7.5"), fs::perms::owner_all);
         write(replaced / "share" / "notes.txt", "release 0.7.5");
         velmor::testing::mark_installation(replaced);
         write(replaced / "share" / "my-notes.txt", "mine");
         return record_line(replaced.string(), replaced);
       },
       replaced,
       {{"share", "folder"}, {"share/my-notes.txt", "mine"}}},
  };
  for (const auto& t : cases) {
    write(documents / "report.txt", "mine");
    fs::create_directories(c.download_dir);
    write(record, t.line());
    log::Capture logs;
    make_curl_updater(c)->remove_leftovers();
    EXPECT_TRUE(fs::is_directory(t.folder)) << t.name;
    if (fs::is_directory(t.folder)) {
      EXPECT_EQ(snapshot(t.folder), t.holds) << t.name;
    }
    // Not looked at again: the line is gone with its record.
    EXPECT_FALSE(fs::exists(record)) << t.name;
    EXPECT_EQ(logs.count("leftover of an interrupted update removed"), 0u) << t.name;
    for (const auto& p : {c.download_dir, documents, replaced}) fs::remove_all(p);
    fs::remove(dir_.path() / "install.update-Ab12Cd");
  }
}

TEST_F(SignedUpdate, AStartLeavesTheLeftoversToTheNextWhileAnotherProcessHoldsTheirRecord) {
  const UpdaterConfig c = config(key_);
  publish(package_, signed_as(package_));
  const int died = in_a_process_that_dies([&] {
    Downloaded downloaded = download_published(c);
    ::_exit(downloaded.package ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(died) && WEXITSTATUS(died) == 0);
  const auto leftovers = velmor::testing::packages_in(c.download_dir);
  ASSERT_EQ(leftovers.size(), 1u);
  const fs::path record = c.download_dir / "update-files.record";

  // Another process holds the record until the start's removal has
  // returned, or gives up after a while, which fails the test.
  int talk[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talk), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(record.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    if (::send(talk[1], "l", 1, MSG_NOSIGNAL) != 1) ::_exit(2);
    pollfd returned{talk[1], POLLIN, 0};
    ::_exit(::poll(&returned, 1, 30'000) == 1 ? 0 : 1);
  }
  ::close(talk[1]);
  char byte = 0;
  ASSERT_EQ(::recv(talk[0], &byte, 1, 0), 1);
  log::Capture logs;
  auto plugin = make_curl_updater(c);
  plugin->remove_leftovers();
  // Fails only when the holder has given up already.
  (void)::send(talk[0], "r", 1, MSG_NOSIGNAL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ::close(talk[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the removal waited for the other process's lock";
  EXPECT_TRUE(fs::exists(leftovers.front()));
  auto left =
      logs.find("leftovers of interrupted updates left to the next start: their record is in use");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->field("path"), record.string());

  plugin->remove_leftovers();
  EXPECT_FALSE(fs::exists(leftovers.front()));
  EXPECT_EQ(logs.count("leftover of an interrupted update removed"), 1u);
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
