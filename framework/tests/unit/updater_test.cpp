// Update signatures, versions and endpoints.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>

#include "framework/plugins/updater.hpp"
#include "installation.hpp"
#include "minisign_signer.hpp"
#include "util/testing/temp_dir.hpp"

namespace velmor::framework {
namespace {

namespace fs = std::filesystem;
using velmor::testing::MinisignKeyPair;

// Puts given bytes into a new file for as long as the object lives, because verify_minisign_file
// takes a path and not a buffer. The destructor deletes the file, also when a failed ASSERT leaves
// the test early.
struct TempFile {
  explicit TempFile(const std::string& content) {
    // mkstemp overwrites the six X's in place with a unique suffix, so the template has to be a
    // writable string, and path is taken from it only afterwards.
    std::string t = (fs::temp_directory_path() / "velmor-pkg-XXXXXX").string();
    ::close(::mkstemp(t.data()));
    path = t;
    // The unnamed stream closes at the end of this statement, so the content is on disk before the
    // constructor returns.
    std::ofstream(path, std::ios::binary) << content;
  }
  ~TempFile() { fs::remove(path); }
  fs::path path;
};

// Each case changes one input against the accepted first case, and its exact error text shows
// which check refused it.
TEST(Minisign, OnlyTheSignatureOfThisContentByThisKeyIsAccepted) {
  MinisignKeyPair key;
  MinisignKeyPair other;
  const std::string content = "package bytes\n" + std::string(5000, 'x');
  std::string flipped = content;
  // Index 1234 lies past the 14-byte first line, in the run of x: 'x' (0x78) becomes 'y' (0x79).
  // The length stays the same, so only the content can give the change away.
  flipped[1234] ^= 0x01;
  const std::string good = key.sign(content);
  std::string altered_comment = good;
  // Both strings are 11 characters long, so just the digit in the signed comment changes and the
  // signature over the content still matches.
  altered_comment.replace(altered_comment.find("timestamp:1"), 11, "timestamp:2");

  struct Case {
    std::string name;
    std::string file;
    std::string signature;
    std::string key;
    std::optional<std::string> error;  // nothing: accepted
  };
  const std::vector<Case> cases = {
      {"pre-hashed", content, good, key.public_key_base64(), std::nullopt},
      {"legacy", content, key.sign(content, false), key.public_key_base64(), std::nullopt},
      {"Base64 signature", content,
       velmor::testing::base64(reinterpret_cast<const unsigned char*>(good.data()), good.size()),
       key.public_key_base64(), std::nullopt},
      {"key file text", content, good, key.public_key_file(), std::nullopt},
      {"a flipped byte", flipped, good, key.public_key_base64(),
       "the update's signature does not match its content"},
      {"another key", content, other.sign(content), key.public_key_base64(),
       "the update was signed with another key"},
      {"no signature", content, "", key.public_key_base64(), "the update has no signature"},
      {"altered comment", content, altered_comment, key.public_key_base64(),
       "the update's signature comment was altered"},
      {"garbage", content, "untrusted comment: x\nnot base64\n", key.public_key_base64(),
       "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    TempFile file(c.file);
    // The key has to parse in the refused cases too; their error must come from the verification.
    auto parsed = parse_minisign_public_key(c.key);
    ASSERT_TRUE(parsed) << c.name;
    auto verified = verify_minisign_file(*parsed, c.signature, file.path);
    if (c.error) {
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error().text, *c.error) << c.name;
    } else {
      ASSERT_TRUE(verified) << c.name << ": " << verified.error().text;
      // Success yields the trusted comment, the text signed_release_version later reads the
      // version from.
      EXPECT_EQ(*verified, "timestamp:1 file:package") << c.name;
    }
  }
}

// The comment must begin with lowercase "velmor", exactly one space and a full three-part version
// without a leading v. The version ends at a space or tab, so "velmor 0.8.0 linux x86_64" gives
// 0.8.0, while two spaces or "0.8" give nothing.
TEST(Minisign, TheSignedReleaseVersionIsReadFromTheTrustedComment) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"velmor 0.8.0", "0.8.0"},
      {"velmor 0.8.0-rc.1+b7", "0.8.0-rc.1+b7"},
      {"velmor 0.8.0 linux x86_64", "0.8.0"},
      {"velmor 0.8.0\tsigned in CI", "0.8.0"},
      {"velmor v0.8.0", std::nullopt},
      {"velmor 0.8", std::nullopt},
      {"velmor  0.8.0", std::nullopt},
      {"Velmor 0.8.0", std::nullopt},
      {"velmor", std::nullopt},
      {"timestamp:1700000000\tfile:velmor-0.8.0.tar.gz", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [comment, version] : cases) {
    EXPECT_EQ(signed_release_version(comment), version) << comment;
  }
}

// Answers an empty string when the file can't be opened.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Minisign, APackageSignedAsTheReleaseFlowSignsNamesItsVersion) {
  // The release flow's own tool, with a key made for the test.
  if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no minisign";
  TempFile package("package bytes\n" + std::string(100000, 'p'));
  // Built on the package's unique name, so parallel runs don't share a key folder.
  const fs::path dir = package.path.string() + ".keys";
  fs::create_directories(dir);
  const std::string keys =
      "-p '" + (dir / "minisign.pub").string() + "' -s '" + (dir / "minisign.key").string() + "'";
  // -W makes a key without a password; otherwise the tool would stop to ask for one.
  ASSERT_EQ(std::system(("minisign -G -W " + keys + " >/dev/null").c_str()), 0);
  auto key = parse_minisign_public_key(read_file(dir / "minisign.pub"));
  ASSERT_TRUE(key) << key.error().text;
  // Both signature forms are tried: the tool's default and, with -l, the legacy one. The second
  // round writes over the first signature file.
  for (const std::string legacy : {"", " -l"}) {
    const std::string sign = "minisign -S" + legacy + " -s '" + (dir / "minisign.key").string() +
                             "' -m '" + package.path.string() + "' -x '" +
                             (dir / "package.minisig").string() + "' -t 'velmor 0.8.0'";
    ASSERT_EQ(std::system((sign + " >/dev/null").c_str()), 0) << legacy;
    auto comment = verify_minisign_file(*key, read_file(dir / "package.minisig"), package.path);
    ASSERT_TRUE(comment) << legacy << ": " << comment.error().text;
    EXPECT_EQ(signed_release_version(*comment), "0.8.0") << legacy;
  }
  // TempFile removes only the package, so the key folder needs its own removal.
  fs::remove_all(dir);
}

TEST(Minisign, TheBuiltInKeyFormReads) {
  // A key the program builds in is the Base64 of a two-line key file.
  MinisignKeyPair key;
  EXPECT_TRUE(parse_minisign_public_key(key.public_key_base64()));
  EXPECT_FALSE(parse_minisign_public_key(""));
  EXPECT_FALSE(parse_minisign_public_key("dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJjCg=="));
}

// Numbers compare as numbers, so 0.7.10 is later than 0.7.9 and beta.2 earlier than beta.10. A
// pre-release comes before its release, build metadata after + doesn't count, and a malformed
// candidate is never newer.
TEST(UpdateVersions, OnlyALaterVersionIsAnUpdate) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"0.7.6", "0.7.5", true},
      {"0.8.0", "0.7.5", true},
      {"1.0.0", "0.99.99", true},
      {"0.7.10", "0.7.9", true},
      {"0.7.5", "0.7.5", false},
      {"0.7.4", "0.7.5", false},
      {"0.7.5", "0.7.5-beta", true},
      {"0.7.5-beta", "0.7.5", false},
      {"0.7.5-beta.2", "0.7.5-beta.10", false},
      {"0.7.5-rc.1", "0.7.5-beta.9", true},
      {"0.7.5+build.2", "0.7.5", false},
      {"v0.7.6", "0.7.5", false},
      {"0.7", "0.6.0", false},
      {"", "0.7.5", false},
  };
  for (const auto& [candidate, current, newer] : cases) {
    EXPECT_EQ(version_is_newer(candidate, current), newer) << candidate << " vs " << current;
  }
}

// %7B%7B and %7D%7D are {{ and }} percent-encoded; one URL mixes both spellings, and both must be
// filled.
TEST(UpdateEndpoint, PlaceholdersAreFilledWrittenOrEncoded) {
  UpdaterConfig config;
  config.current_version = "0.7.5";
  EXPECT_EQ(fill_endpoint("https://h/desktop/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                          "%7B%7Bcurrent_version%7D%7D?bundle={{bundle_type}}",
                          config),
            "https://h/desktop/update/linux/x86_64/0.7.5?bundle=tar.gz");
}

TEST(UpdateEndpoint, AnythingButHttpsIsRefusedUnlessATestBuildAllowsHttp) {
  MinisignKeyPair key;
  velmor::test_support::TempDir dir;
  UpdaterConfig config;
  config.public_key = key.public_key_base64();
  config.install_dir = dir.path();
  velmor::testing::mark_installation(config.install_dir);
  auto plugin = make_curl_updater(config);
  // The same configuration accepts https, so the refusals below are due to the endpoint alone.
  EXPECT_TRUE(plugin->build({"https://h/u"}));
  for (std::string endpoint : {"http://h/u", "ftp://h/u", "file:///u", "not a url"}) {
    auto built = plugin->build({endpoint});
    ASSERT_FALSE(built) << endpoint;
    EXPECT_EQ(built.error().text, "the update endpoint must use https");
  }
  // One http endpoint refuses the whole list, even after a valid one.
  EXPECT_FALSE(plugin->build({"https://h/u", "http://h/u"}));
  config.allow_http = true;
  EXPECT_TRUE(make_curl_updater(config)->build({"http://h/u"}));
  // http is still allowed and the endpoint is https, so only the empty key can cause this refusal.
  config.public_key = "";
  EXPECT_FALSE(make_curl_updater(config)->build({"https://h/u"}));
}

}  // namespace
}  // namespace velmor::framework
