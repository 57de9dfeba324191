// The updater over libcurl; installs by swapping the installed folder with a
// freshly unpacked one.
#include <curl/curl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/crypto.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "framework/json.hpp"
#include "framework/plugins/updater.hpp"
#include "system/url.hpp"
#include "update_files.hpp"
#include "util/bounded_json.hpp"
#include "util/log.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace velmor::framework {

namespace {

constexpr size_t kMaxManifest = 1 << 20;
constexpr long kConnectTimeoutS = 30;
constexpr long kManifestTimeoutS = 60;
// A download that moves slower than this for a minute is given up.
constexpr long kLowSpeedBytes = 1024;
constexpr long kLowSpeedSeconds = 60;
constexpr std::string_view kLogTarget = "velmor_framework::updater";
// In the data folder: what updates made, for a later start to clear away.
constexpr std::string_view kUpdateFilesRecord = "update-files.record";

using detail::kPackagePrefix;
using detail::kStagingInfix;
using detail::lock_in_use;
using detail::UpdateFilesRecord;

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Set up once, from the thread that builds the plug-in (libcurl's global set-up
// is not safe beside other threads). TLS keeps its state until the process
// is gone: the updater's thread may be inside a request while the process
// ends, and TLS's own clean-up at exit would pull that state from under it.
void global_setup() {
  static const bool done = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  (void)done;
}

struct Easy {
  Easy() {
    global_setup();
    handle = curl_easy_init();
  }
  ~Easy() {
    if (handle) curl_easy_cleanup(handle);
  }
  CURL* handle = nullptr;
};

size_t append_bounded(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (out->size() + n > kMaxManifest) return 0;
  out->append(data, n);
  return n;
}

// Where a download goes, and how much of it may come.
struct PackageSink {
  int fd = -1;
  uint64_t written = 0;
  uint64_t limit = 0;
  bool too_large = false;
};

size_t write_to_package(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<PackageSink*>(user);
  size_t left = size * count;
  if (left > sink->limit - sink->written) {
    sink->too_large = true;
    return 0;
  }
  while (left > 0) {
    const ssize_t n = ::write(sink->fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    data += n;
    left -= static_cast<size_t>(n);
    sink->written += static_cast<uint64_t>(n);
  }
  return size * count;
}

std::filesystem::path files_record_path(const UpdaterConfig& config) {
  return config.download_dir / kUpdateFilesRecord;
}

UpdateFilesRecord files_record(const UpdaterConfig& config) {
  return UpdateFilesRecord(files_record_path(config));
}

// The folder an install replaces whole, and so only when it is the
// program's own installation. A refusal is logged once for as long as it
// stays the same, not at every check.
class InstallFolder {
 public:
  explicit InstallFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  Status check() {
    auto refused = detail::check_installation(folder_);
    std::lock_guard lock(m_);
    if (!refused) {
      logged_.reset();
      return {};
    }
    std::string text = refused->reason;
    if (!refused->file.empty()) text += ": " + refused->file;
    if (logged_ != text) {
      std::vector<log::Field> fields = {log::f("folder", folder_.string()),
                                        log::f("reason", refused->reason)};
      if (!refused->file.empty()) fields.push_back(log::f("file", refused->file));
      log::warn(kLogTarget, "updates refused: the program's folder is not its own installation",
                std::move(fields));
      logged_ = text;
    }
    return fail(folder_.string() + " is not the program's installation: " + text);
  }

 private:
  std::filesystem::path folder_;
  std::mutex m_;
  std::optional<std::string> logged_;
};

// Called by libcurl about once a second during a request: a requested stop
// aborts it.
int stop_requested(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

bool allowed_scheme(const std::string& url, bool allow_http) {
  auto parsed = system::Url::parse(url);
  if (!parsed) return false;
  return parsed->scheme() == "https" || (allow_http && parsed->scheme() == "http");
}

std::string json_text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Runs a program with its arguments (never through a shell); answers its
// exit status.
Status run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); rc != 0) {
    return fail(argv[0] + " could not be started: " + std::strerror(rc));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_text("waiting for " + argv[0]));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(argv[0] + " failed");
  return {};
}

class CurlUpdater final : public Updater {
 public:
  CurlUpdater(UpdaterConfig config, MinisignPublicKey key, std::vector<std::string> endpoints,
              std::shared_ptr<InstallFolder> install_folder)
      : config_(std::move(config)),
        key_(key),
        endpoints_(std::move(endpoints)),
        install_folder_(std::move(install_folder)) {}

  Result<std::optional<UpdateRecord>> check(std::stop_token stop) override {
    std::string last_error = "no update endpoint";
    for (const auto& endpoint : endpoints_) {
      auto answer = fetch_manifest(fill_endpoint(endpoint, config_), stop);
      if (answer) return answer;
      last_error = answer.error().text;
    }
    return fail(last_error);
  }

  Result<std::shared_ptr<VerifiedPackage>> download(const UpdateRecord& update,
                                                    std::stop_token stop) override {
    if (update.signature.empty()) return fail("the update has no signature");
    if (!allowed_scheme(update.url, config_.allow_http)) {
      return fail("the update's download address is not https: " + scheme_and_host(update.url));
    }
    if (update.size && *update.size > config_.max_package_bytes) {
      return fail(too_large(config_.max_package_bytes));
    }
    if (config_.download_dir.empty()) return fail("the data folder is unknown");
    std::error_code ec;
    std::filesystem::create_directories(config_.download_dir, ec);
    if (ec) return fail("Could not create " + config_.download_dir.string() + ": " + ec.message());
    std::string name = (config_.download_dir / (std::string(kPackagePrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
      return fail(errno_text("Could not create a file in " + config_.download_dir.string()));
    lock_in_use(fd);
    // Owned from here on: removed whenever the package is dropped, verified
    // or not.
    auto package = std::make_shared<VerifiedPackage>(name, fd, files_record_path(config_));
    if (auto recorded = files_record(config_).add(name, fd); !recorded) {
      return fail(recorded.error().text);
    }
    PackageSink sink{fd, 0, update.size.value_or(config_.max_package_bytes), false};
    Easy easy;
    configure(easy.handle, update.url, stop);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, write_to_package);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &sink);
    // Refused at once when the server announces a larger size.
    curl_easy_setopt(easy.handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
    curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    const CURLcode rc = curl_easy_perform(easy.handle);
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) return fail(too_large(sink.limit));
    if (rc != CURLE_OK) return fail(std::string("download failed: ") + curl_easy_strerror(rc));
    if (auto status = http_status(easy.handle); status != 200) {
      return fail("the update server answered status " + std::to_string(status));
    }
    if (::fsync(fd) != 0) return fail(errno_text("Could not write the update"));
    if (auto ok = verify_package(update, package->file()); !ok) return fail(ok.error().text);
    return package;
  }

  Status install(const UpdateRecord& update, const VerifiedPackage& package) override {
    if (auto ok = verify_package(update, package.file()); !ok) return ok;
    const auto& target = config_.install_dir;
    if (target.empty() || !target.has_parent_path()) return fail("the install folder is unknown");
    if (config_.download_dir.empty()) return fail("the data folder is unknown");
    // Checked again: the user may have put a file there since the check.
    if (auto ok = install_folder_->check(); !ok) return ok;
    std::string staging = target.string() + std::string(kStagingInfix) + "XXXXXX";
    if (!::mkdtemp(staging.data())) return fail(errno_text("Could not create " + staging));
    // Held until the install ends, so that a start meanwhile leaves it be.
    UniqueFd unpacked(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd replaced;
    if (unpacked) lock_in_use(unpacked.get());
    Status done = unpacked ? files_record(config_).add(staging, unpacked.get())
                           : Status(fail(errno_text("Could not open " + staging)));
    if (done) done = swap_in(package, staging, replaced);
    if (!done) {
      // Nothing was swapped: the folder holds only what was unpacked.
      std::error_code ec;
      std::filesystem::remove_all(staging, ec);
      files_record(config_).forget_removed(staging);
      return done;
    }
    // The folder now holds the old installation, and maybe a file the user
    // put there at the last moment: only the program's own files go.
    if (detail::remove_replaced_installation(staging).empty()) {
      files_record(config_).forget_removed(staging);
    } else {
      files_record(config_).forget(staging);
    }
    return done;
  }

  Status restart() override {
    const auto program = config_.install_dir / config_.program_name;
    std::vector<char*> args;
    std::string arg0 = program.string();
    args.push_back(arg0.data());
    for (auto& a : config_.restart_arguments) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    return fail(errno_text("Could not start " + program.string()));
  }

 private:
  static std::string too_large(uint64_t limit) {
    return "the update is larger than " + std::to_string(limit) + " bytes";
  }

  // The package's signature, and the version it vouches for, which must be
  // later than the running one: the version in the manifest is not signed.
  Status verify_package(const UpdateRecord& update, const std::filesystem::path& file) const {
    auto comment = verify_minisign_file(key_, update.signature, file);
    if (!comment) return fail(comment.error().text);
    auto version = signed_release_version(*comment);
    if (!version) return fail("the update's signature names no version");
    if (!version_is_newer(*version, config_.current_version)) {
      return fail("the update's signed version " + *version +
                  " is not newer than the running version " + config_.current_version);
    }
    return {};
  }

  // Unpacks the package into `staging` and swaps it with the installed
  // folder. `replaced` is left open (and locked) on the old folder, which
  // the swap moves to `staging`.
  Status swap_in(const VerifiedPackage& package, const std::string& staging, UniqueFd& replaced) {
    const auto& target = config_.install_dir;
    if (auto ok = run_program({"tar", "-xzf", package.file().string(), "-C", staging,
                               "--no-same-owner", "--no-same-permissions"});
        !ok) {
      return fail("the update package could not be unpacked: " + ok.error().text);
    }
    const auto program = std::filesystem::path(staging) / config_.program_name;
    if (::access(program.c_str(), X_OK) != 0) {
      return fail("the update package holds no program " + config_.program_name);
    }
    // What is put in place must itself be an installation that the next
    // update may replace.
    if (auto refused =
            detail::check_installation(staging, detail::MarkerMatch::NamesExactlyTheEntries)) {
      return fail("the update package is no complete installation: " + refused->reason +
                  (refused->file.empty() ? std::string() : ": " + refused->file));
    }
    ::chmod(staging.c_str(), 0755);
    // Checked once more: the user may have put a file into the installation
    // while the package was unpacked. One that comes after this stays in the
    // old folder, which the swap moves aside.
    if (auto ok = install_folder_->check(); !ok) return ok;
    // The old folder lands at `staging`: recorded first, so that a crash
    // right after the swap leaves nothing of the program's that the next
    // start cannot clear away.
    replaced.reset(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!replaced) return fail(errno_text("Could not open " + target.string()));
    lock_in_use(replaced.get());
    if (auto recorded = files_record(config_).add(staging, replaced.get()); !recorded) {
      return recorded;
    }
    // One rename puts the new folder in place: a reader sees the old files or
    // the new ones, never a mixture.
    if (::syscall(SYS_renameat2, AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(),
                  RENAME_EXCHANGE) != 0) {
      return fail(errno_text("Could not replace " + target.string()));
    }
    return {};
  }

  static std::string scheme_and_host(const std::string& url) {
    auto parsed = system::Url::parse(url);
    return parsed ? parsed->scheme() + "://" + parsed->host() : std::string("(not a URL)");
  }

  static long http_status(CURL* handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // `stop` must outlive the request.
  void configure(CURL* handle, const std::string& url, std::stop_token& stop) const {
    const char* protocols = config_.allow_http ? "http,https" : "https";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, stop_requested);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(handle, CURLOPT_USERAGENT,
                     ("velmor-updater/" + config_.current_version).c_str());
    if (!config_.extra_ca_file.empty()) {
      curl_easy_setopt(handle, CURLOPT_CAINFO, config_.extra_ca_file.c_str());
    }
  }

  Result<std::optional<UpdateRecord>> fetch_manifest(const std::string& url,
                                                     std::stop_token& stop) {
    Easy easy;
    std::string body;
    configure(easy.handle, url, stop);
    curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT, kManifestTimeoutS);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, append_bounded);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &body);
    if (const CURLcode rc = curl_easy_perform(easy.handle); rc != CURLE_OK) {
      return fail(std::string("update check failed: ") + curl_easy_strerror(rc));
    }
    const long status = http_status(easy.handle);
    if (status == 204) return std::optional<UpdateRecord>();
    if (status != 200) return fail("the update server answered status " + std::to_string(status));
    const JsonLimits limits{kMaxManifest};
    auto parsed = parse_bounded_json<Json>(body, limits);
    if (!parsed) {
      return fail("the update server's answer is not a JSON object: " +
                  parsed.error().describe(limits));
    }
    const Json& manifest = *parsed;
    if (!manifest.is_object()) return fail("the update server's answer is not a JSON object");
    UpdateRecord record{json_text(manifest, "version"),   json_text(manifest, "notes"),
                        json_text(manifest, "pub_date"),  json_text(manifest, "url"),
                        json_text(manifest, "signature"), std::nullopt};
    if (record.version.empty() || record.url.empty()) {
      return fail("the update server's answer has no version or no url");
    }
    if (auto size = manifest.find("size"); size != manifest.end()) {
      if (!size->is_number_unsigned()) {
        return fail("the update server's answer gives a size that is not a number of bytes");
      }
      record.size = size->get<uint64_t>();
    }
    if (!version_is_newer(record.version, config_.current_version)) {
      return std::optional<UpdateRecord>();
    }
    return std::optional<UpdateRecord>(std::move(record));
  }

  UpdaterConfig config_;
  MinisignPublicKey key_;
  std::vector<std::string> endpoints_;
  std::shared_ptr<InstallFolder> install_folder_;
};

class CurlUpdaterPlugin final : public UpdaterPlugin {
 public:
  explicit CurlUpdaterPlugin(UpdaterConfig config)
      : config_(std::move(config)),
        install_folder_(std::make_shared<InstallFolder>(config_.install_dir)) {}

  // No updater for a folder that is not the program's installation: nothing
  // is then checked, downloaded or installed.
  Result<std::unique_ptr<Updater>> build(const std::vector<std::string>& endpoints) override {
    if (endpoints.empty()) return fail("no update endpoint");
    for (const auto& endpoint : endpoints) {
      if (!allowed_scheme(endpoint, config_.allow_http)) {
        return fail("the update endpoint must use https");
      }
    }
    auto key = parse_minisign_public_key(config_.public_key);
    if (!key) return fail(key.error().text);
    if (auto ok = install_folder_->check(); !ok) return fail(ok.error().text);
    return std::unique_ptr<Updater>(
        std::make_unique<CurlUpdater>(config_, *key, endpoints, install_folder_));
  }

  void remove_leftovers() override {
    if (!config_.download_dir.empty()) files_record(config_).remove_leftovers(config_.install_dir);
  }

 private:
  UpdaterConfig config_;
  std::shared_ptr<InstallFolder> install_folder_;
};

}  // namespace

std::shared_ptr<UpdaterPlugin> make_curl_updater(UpdaterConfig config) {
  global_setup();
  return std::make_shared<CurlUpdaterPlugin>(std::move(config));
}

VerifiedPackage::~VerifiedPackage() {
  std::error_code ec;
  std::filesystem::remove(file_, ec);
  if (!record_.empty()) UpdateFilesRecord(record_).forget_removed(file_);
  if (in_use_ >= 0) ::close(in_use_);
}

}  // namespace velmor::framework
