// Signed updates: ask the update endpoint for a newer release, download its
// package, verify the package's minisign signature against the built-in
// public key before anything else is done with it, install it by replacing
// the installed program's folder in one step, and restart from it. Only a
// folder that is the program's own installation is ever replaced: it holds
// the installation marker that every package carries, and nothing besides
// what that marker names.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "util/result.hpp"

namespace velmor::framework {

// A release the endpoint offers.
struct UpdateRecord {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;        // the package
  std::string signature;  // the minisign signature of the package
  // The package's size in bytes, when the endpoint declares it: a download
  // that grows past it is given up.
  std::optional<uint64_t> size;
};

// A downloaded package whose signature was verified. Its file, in the
// application's data folder, is removed with the object, and then its line
// in the `record` of what updates made (when given). While the object
// lives, `in_use` (when given) holds a lock on the file, so that a start
// clearing away what an interrupted update left leaves it alone.
class VerifiedPackage {
 public:
  explicit VerifiedPackage(std::filesystem::path file, int in_use = -1,
                           std::filesystem::path record = {})
      : file_(std::move(file)), in_use_(in_use), record_(std::move(record)) {}
  ~VerifiedPackage();
  VerifiedPackage(const VerifiedPackage&) = delete;
  VerifiedPackage& operator=(const VerifiedPackage&) = delete;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  int in_use_;
  std::filesystem::path record_;
};

// One updater, built for a list of endpoints.
class Updater {
 public:
  virtual ~Updater() = default;
  // The newer release the endpoint offers, or nothing when there is none. A
  // request in flight gives up soon after `stop` is requested.
  virtual Result<std::optional<UpdateRecord>> check(std::stop_token stop = {}) = 0;
  // Downloads the package and verifies it: its signature, and the version
  // the signature names, which must be later than the running one (the
  // manifest's version is not signed). A package larger than the build's
  // limit or the size the manifest declares is given up while it arrives.
  // Every refused package's file is removed.
  virtual Result<std::shared_ptr<VerifiedPackage>> download(const UpdateRecord& update,
                                                            std::stop_token stop = {}) = 0;
  // Verifies the package once more (signature and signed version), checks
  // that the installed folder is still the program's installation and that
  // the package is a complete one, and puts its files in place of the
  // installed ones; on a failure the installed files are left as they were.
  // Of the old folder only what its marker names is removed: a file the
  // user put there at the last moment stays in it, beside the new one.
  virtual Status install(const UpdateRecord& update, const VerifiedPackage& package) = 0;
  // Starts the installed program in place of this process; answers only
  // when that failed.
  virtual Status restart() = 0;
};

class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  // Removes the packages and unpacked folders that an update interrupted in
  // an earlier run left behind (a crash, a kill, a power cut), each known by
  // the record the updater keeps of what it made, never by its name; those
  // of an update still under way are left alone. Done when the application
  // is built, without waiting: while another process holds the record, it
  // is left to the next start.
  Status setup(AppHandle&) override {
    remove_leftovers();
    return {};
  }
  virtual void remove_leftovers() {}
  // Fails for an endpoint that is not HTTPS, and for an installed folder
  // that is not the program's installation (logged once, naming the folder).
  virtual Result<std::unique_ptr<Updater>> build(const std::vector<std::string>& endpoints) = 0;
};

inline constexpr uint64_t kDefaultMaxPackageBytes = uint64_t{512} << 20;

struct UpdaterConfig {
  // The minisign public key: the Base64 text of its two-line key file, the
  // key file itself, or its key line.
  std::string public_key;
  std::string current_version;
  // The endpoint's placeholders {{target}}, {{arch}}, {{current_version}}
  // and {{bundle_type}}.
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string bundle_type = "tar.gz";
  // The installed program's folder (replaced whole by an install, and so
  // only when it is the program's installation) and the name of the program
  // in it that a restart starts.
  std::filesystem::path install_dir;
  std::string program_name;
  std::vector<std::string> restart_arguments;
  // Where packages are downloaded to (the application's data folder), and
  // where the record of what updates made is kept.
  std::filesystem::path download_dir;
  // No package larger than this is downloaded.
  uint64_t max_package_bytes = kDefaultMaxPackageBytes;
  // Test builds only: plain HTTP endpoints, and a certificate authority file
  // trusted besides the system's.
  bool allow_http = false;
  std::string extra_ca_file;
};

// HTTPS through libcurl; packages are gzip-compressed tar archives of the
// installed folder's content, installation marker included.
std::shared_ptr<UpdaterPlugin> make_curl_updater(UpdaterConfig config);

// --- minisign ---

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Verifies the file against a minisign signature (the .minisig text, or its
// Base64), both the signature of the content and the one of its trusted
// comment; answers that trusted comment. Fails with the reason. The file is
// read in pieces (a pre-hashed signature) or mapped (a legacy one), never
// copied whole into memory.
Result<std::string> verify_minisign_file(const MinisignPublicKey& key, std::string_view signature,
                                         const std::filesystem::path& file);

// The release version a package's trusted comment vouches for: the comment
// begins with the product word "velmor", a space and the version
// (`minisign -t "velmor 0.8.0"`); nothing for any other comment.
std::optional<std::string> signed_release_version(std::string_view trusted_comment);

// Whether `candidate` is a later version than `current` (MAJOR.MINOR.PATCH
// with optional pre-release; build suffixes are ignored). False when either
// does not read as a version.
bool version_is_newer(std::string_view candidate, std::string_view current);

// The endpoint with its placeholders filled (as written, or percent-encoded
// by URL resolution).
std::string fill_endpoint(std::string endpoint, const UpdaterConfig& config);

}  // namespace velmor::framework
