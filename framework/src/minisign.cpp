// minisign signatures (Ed25519, the content optionally pre-hashed with
// BLAKE2b-512) checked with libsodium.
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <vector>

#include "framework/plugins/updater.hpp"

namespace velmor::framework {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kChunk = 1 << 20;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  // libsodium takes no null buffers, which an empty vector's may be.
  if (text.empty()) return std::vector<uint8_t>{};
  std::vector<uint8_t> out(text.size());
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The key file's text when `text` is its Base64, else `text` itself.
std::string unwrap_base64_file(std::string_view text) {
  if (text.starts_with(kUntrusted)) return std::string(text);
  if (auto decoded = base64_decode(text)) {
    std::string inner(decoded->begin(), decoded->end());
    if (inner.starts_with(kUntrusted)) return inner;
  }
  return std::string(text);
}

struct Signature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

Result<Signature> parse_signature(std::string_view text) {
  const auto lines = lines_of(unwrap_base64_file(text));
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("the signature is not a minisign signature");
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return fail("the signature is not a minisign signature");
  }
  Signature out;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else {
    return fail("the signature uses an unknown algorithm");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Result<std::vector<uint8_t>> blake2b_of_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("Could not read " + file.string());
  crypto_generichash_state state;
  std::vector<uint8_t> out(crypto_generichash_BYTES_MAX);
  crypto_generichash_init(&state, nullptr, 0, out.size());
  std::vector<char> buffer(kChunk);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = in.gcount();
    if (n > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(buffer.data()),
                                static_cast<unsigned long long>(n));
    }
  }
  if (in.bad()) return fail("Could not read " + file.string());
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

// A file mapped read-only for as long as the object lives: a legacy
// signature covers the whole content at once, and a mapping lets the system
// page it in and out instead of copying it into the heap.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<size_t>(st.st_size);
      readable_ = true;
      if (size_ > 0) {
        void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED) {
          readable_ = false;
        } else {
          data_ = static_cast<const uint8_t*>(at);
        }
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool readable() const { return readable_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool readable_ = false;
};

bool signature_matches(const Signature& sig, const MinisignPublicKey& key, const uint8_t* message,
                       size_t size) {
  return crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) == 0;
}

// Whether the signature covers the file's content.
Result<bool> content_signed(const Signature& sig, const MinisignPublicKey& key,
                            const std::filesystem::path& file) {
  if (sig.prehashed) {
    auto hash = blake2b_of_file(file);
    if (!hash) return fail(hash.error().text);
    return signature_matches(sig, key, hash->data(), hash->size());
  }
  MappedFile mapped(file);
  if (!mapped.readable()) return fail("Could not read " + file.string());
  return signature_matches(sig, key, mapped.data(), mapped.size());
}

// Numbers and an optional pre-release of a version text.
struct Version {
  std::array<uint64_t, 3> numbers{};
  std::vector<std::string> pre;
};

std::optional<Version> parse_version(std::string_view text) {
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    std::string_view part = text.substr(0, dot);
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v.numbers[i]);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  while (!pre.empty()) {
    const size_t dot = pre.find('.');
    v.pre.emplace_back(pre.substr(0, dot));
    pre = dot == std::string_view::npos ? std::string_view() : pre.substr(dot + 1);
  }
  return v;
}

bool numeric(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Pre-release identifiers in the order versions are ranked by.
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (numeric(a[i]) && numeric(b[i])) {
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      return a[i] < b[i] ? -1 : 1;
    }
    if (numeric(a[i]) != numeric(b[i])) return numeric(a[i]) ? -1 : 1;
    return a[i] < b[i] ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  const std::string file = unwrap_base64_file(text);
  const auto lines = lines_of(file);
  std::string key_line = lines.size() >= 2 && lines[0].starts_with(kUntrusted) ? lines[1] : file;
  auto raw = base64_decode(key_line);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("the update public key is not a minisign public key");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<std::string> verify_minisign_file(const MinisignPublicKey& key, std::string_view signature,
                                         const std::filesystem::path& file) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  if (signature.empty()) return fail("the update has no signature");
  auto sig = parse_signature(signature);
  if (!sig) return fail(sig.error().text);
  if (sig->key_id != key.key_id) return fail("the update was signed with another key");
  auto signed_content = content_signed(*sig, key, file);
  if (!signed_content) return fail(signed_content.error().text);
  if (!*signed_content) return fail("the update's signature does not match its content");
  std::vector<uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return fail("the update's signature comment was altered");
  }
  return std::move(sig->trusted_comment);
}

std::optional<std::string> signed_release_version(std::string_view trusted_comment) {
  constexpr std::string_view kProductWord = "velmor ";
  if (!trusted_comment.starts_with(kProductWord)) return std::nullopt;
  std::string_view rest = trusted_comment.substr(kProductWord.size());
  const std::string_view version = rest.substr(0, rest.find_first_of(" \t"));
  if (!parse_version(version)) return std::nullopt;
  return std::string(version);
}

bool version_is_newer(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  if (!a || !b) return false;
  if (a->numbers != b->numbers) return a->numbers > b->numbers;
  return compare_pre(a->pre, b->pre) > 0;
}

std::string fill_endpoint(std::string endpoint, const UpdaterConfig& config) {
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"target", &config.target},
      {"arch", &config.arch},
      {"current_version", &config.current_version},
      {"bundle_type", &config.bundle_type}};
  for (const auto& [name, value] : fields) {
    for (const std::string& placeholder :
         {"{{" + std::string(name) + "}}", "%7B%7B" + std::string(name) + "%7D%7D"}) {
      for (size_t at = endpoint.find(placeholder); at != std::string::npos;
           at = endpoint.find(placeholder, at + value->size())) {
        endpoint.replace(at, placeholder.size(), *value);
      }
    }
  }
  return endpoint;
}

}  // namespace velmor::framework
