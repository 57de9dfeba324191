/*
 * Checks a JSON text's size and NUL bytes, words JSON failures for a message, and hashes keys with
 * a secret drawn once per process. A failed check carries a kind, which describe() turns into text
 * with the limits it is given.
 */
#include "util/bounded_json.hpp"

#include <sodium.h>

#include <array>
#include <cstring>

namespace velmor {

std::string JsonFailure::describe(const JsonLimits& limits) const {
  switch (kind) {
    case Kind::TooLarge:
      return "larger than " + std::to_string(limits.max_bytes) + " bytes";
    case Kind::TooDeep:
      return "nested deeper than " + std::to_string(limits.max_depth) + " levels";
    case Kind::Malformed:
      return parser_text;
    case Kind::Refused:
      break;
  }
  return "refused by its reader";
}

namespace detail {

Result<void, JsonFailure> check_json_text(std::string_view text, const JsonLimits& limits,
                                          const JsonReadOptions& options) {
  // The size comes first, so the NUL search never runs over more than max_bytes; a text of exactly
  // that size passes.
  if (text.size() > limits.max_bytes) return fail(JsonFailure{JsonFailure::Kind::TooLarge, {}});
  if (options.whole_text && text.find('\0') != std::string_view::npos) {
    return fail(JsonFailure{JsonFailure::Kind::Malformed, "a NUL byte in the text"});
  }
  return {};
}

size_t outside_key_hash(std::string_view key) {
  // Drawn on the first call and then shared by all threads: equal keys hash alike within one run
  // but not across runs.
  static const auto secret = [] {
    // Fails only when a mutex does; the secret's bytes still come from the
    // system's random source then.
    [[maybe_unused]] const int started = sodium_init();
    std::array<unsigned char, crypto_shorthash_KEYBYTES> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
  }();
  std::array<unsigned char, crypto_shorthash_BYTES> hash{};
  crypto_shorthash(hash.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                   secret.data());
  uint64_t value = 0;
  std::memcpy(&value, hash.data(), sizeof value);
  return static_cast<size_t>(value);
}

}  // namespace detail

}  // namespace velmor
