// The updater over libcurl; installs by swapping the installed folder with a
// freshly unpacked one.
#include <curl/curl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/crypto.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/json.hpp"
#include "framework/plugins/updater.hpp"
#include "framework/url.hpp"
#include "util/bounded_json.hpp"

extern char** environ;

namespace velmor::framework {

namespace {

constexpr size_t kMaxManifest = 1 << 20;
constexpr long kConnectTimeoutS = 30;
constexpr long kManifestTimeoutS = 60;
// A download that moves slower than this for a minute is given up.
constexpr long kLowSpeedBytes = 1024;
constexpr long kLowSpeedSeconds = 60;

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

size_t write_to_fd(char* data, size_t size, size_t count, void* user) {
  const int fd = *static_cast<int*>(user);
  size_t left = size * count;
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    data += n;
    left -= static_cast<size_t>(n);
  }
  return size * count;
}

// Called by libcurl about once a second during a request: a requested stop
// aborts it.
int stop_requested(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

bool allowed_scheme(const std::string& url, bool allow_http) {
  auto parsed = Url::parse(url);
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
  CurlUpdater(UpdaterConfig config, MinisignPublicKey key, std::vector<std::string> endpoints)
      : config_(std::move(config)), key_(key), endpoints_(std::move(endpoints)) {}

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
    std::error_code ec;
    std::filesystem::create_directories(config_.download_dir, ec);
    if (ec) return fail("Could not create " + config_.download_dir.string() + ": " + ec.message());
    std::string name = (config_.download_dir / "update-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
      return fail(errno_text("Could not create a file in " + config_.download_dir.string()));
    // Owned from here on: removed whenever the package is dropped, verified
    // or not.
    auto package = std::make_shared<VerifiedPackage>(name);
    int out = fd;
    Easy easy;
    configure(easy.handle, update.url, stop);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, write_to_fd);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    const CURLcode rc = curl_easy_perform(easy.handle);
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    if (rc != CURLE_OK) return fail(std::string("download failed: ") + curl_easy_strerror(rc));
    if (auto status = http_status(easy.handle); status != 200) {
      return fail("the update server answered status " + std::to_string(status));
    }
    if (!flushed) return fail(errno_text("Could not write the update"));
    if (auto ok = verify_minisign_file(key_, update.signature, package->file()); !ok) {
      return fail(ok.error().text);
    }
    return package;
  }

  Status install(const UpdateRecord& update, const VerifiedPackage& package) override {
    if (auto ok = verify_minisign_file(key_, update.signature, package.file()); !ok) return ok;
    const auto& target = config_.install_dir;
    if (target.empty() || !target.has_parent_path()) return fail("the install folder is unknown");
    std::string staging = target.string() + ".update-XXXXXX";
    if (!::mkdtemp(staging.data())) return fail(errno_text("Could not create " + staging));
    auto remove_staging = [&] {
      std::error_code ec;
      std::filesystem::remove_all(staging, ec);
    };
    if (auto ok = run_program({"tar", "-xzf", package.file().string(), "-C", staging,
                               "--no-same-owner", "--no-same-permissions"});
        !ok) {
      remove_staging();
      return fail("the update package could not be unpacked: " + ok.error().text);
    }
    const auto program = std::filesystem::path(staging) / config_.program_name;
    if (::access(program.c_str(), X_OK) != 0) {
      remove_staging();
      return fail("the update package holds no program " + config_.program_name);
    }
    ::chmod(staging.c_str(), 0755);
    // One rename puts the new folder in place: a reader sees the old files or
    // the new ones, never a mixture.
    if (::syscall(SYS_renameat2, AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(),
                  RENAME_EXCHANGE) != 0) {
      if (errno != ENOENT || ::rename(staging.c_str(), target.c_str()) != 0) {
        const std::string text = errno_text("Could not replace " + target.string());
        remove_staging();
        return fail(text);
      }
      return {};
    }
    remove_staging();  // now holds the old files
    return {};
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
  static std::string scheme_and_host(const std::string& url) {
    auto parsed = Url::parse(url);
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
    UpdateRecord record{json_text(manifest, "version"), json_text(manifest, "notes"),
                        json_text(manifest, "pub_date"), json_text(manifest, "url"),
                        json_text(manifest, "signature")};
    if (record.version.empty() || record.url.empty()) {
      return fail("the update server's answer has no version or no url");
    }
    if (!version_is_newer(record.version, config_.current_version)) {
      return std::optional<UpdateRecord>();
    }
    return std::optional<UpdateRecord>(std::move(record));
  }

  UpdaterConfig config_;
  MinisignPublicKey key_;
  std::vector<std::string> endpoints_;
};

class CurlUpdaterPlugin final : public UpdaterPlugin {
 public:
  explicit CurlUpdaterPlugin(UpdaterConfig config) : config_(std::move(config)) {}

  Result<std::unique_ptr<Updater>> build(const std::vector<std::string>& endpoints) override {
    if (endpoints.empty()) return fail("no update endpoint");
    for (const auto& endpoint : endpoints) {
      if (!allowed_scheme(endpoint, config_.allow_http)) {
        return fail("the update endpoint must use https");
      }
    }
    auto key = parse_minisign_public_key(config_.public_key);
    if (!key) return fail(key.error().text);
    return std::unique_ptr<Updater>(std::make_unique<CurlUpdater>(config_, *key, endpoints));
  }

 private:
  UpdaterConfig config_;
};

}  // namespace

std::shared_ptr<UpdaterPlugin> make_curl_updater(UpdaterConfig config) {
  global_setup();
  return std::make_shared<CurlUpdaterPlugin>(std::move(config));
}

}  // namespace velmor::framework
