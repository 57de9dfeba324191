// A minisign key pair made at test time, and signatures made with it in the
// formats minisign writes (so tests never need a secret key on disk).
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace velmor::testing {

inline std::string base64(const unsigned char* data, size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

class MinisignKeyPair {
 public:
  MinisignKeyPair() {
    if (sodium_init() < 0) return;
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // The public key file's text.
  std::string public_key_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(public_.data()), public_.size());
    return "untrusted comment: minisign public key\n" +
           base64(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()) + "\n";
  }
  // The form the program builds in: Base64 of the key file.
  std::string public_key_base64() const {
    const std::string file = public_key_file();
    return base64(reinterpret_cast<const unsigned char*>(file.data()), file.size());
  }

  // The .minisig text for `content`; `prehashed` signs its BLAKE2b-512 hash
  // as current minisign does, else the content itself.
  std::string sign(std::string_view content, bool prehashed = true,
                   const std::string& trusted_comment = "timestamp:1 file:package") const {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    const unsigned char* message = reinterpret_cast<const unsigned char*>(content.data());
    size_t message_size = content.size();
    if (prehashed) {
      crypto_generichash(hash.data(), hash.size(), message, message_size, nullptr, 0);
      message = hash.data();
      message_size = hash.size();
    }
    std::array<unsigned char, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, message, message_size, secret_.data());
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    std::string global(reinterpret_cast<const char*>(signature.data()), signature.size());
    global += trusted_comment;
    std::array<unsigned char, 64> global_signature{};
    crypto_sign_detached(global_signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                         secret_.data());
    return "untrusted comment: signature from minisign secret key\n" +
           base64(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()) +
           "\ntrusted comment: " + trusted_comment + "\n" +
           base64(global_signature.data(), global_signature.size()) + "\n";
  }

 private:
  std::array<unsigned char, 8> key_id_{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
};

}  // namespace velmor::testing
