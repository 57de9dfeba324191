/*
 * Serves the assets that are embedded in the program as Brotli data. A request path loses its
 * query and fragment, is looked up in a fixed table, and falls back to the launch screen if it is
 * unknown. The asset found is decompressed anew for each request and returned with a content type.
 * The error bar's script text and its hash for the content security policy come from the same
 * embedded data.
 */
#include "app/context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "context/embedded_data.hpp"

namespace velmor::app::context {

namespace {

constexpr std::string_view kLaunchScreenPath = "/index.html";

}  // namespace

std::span<const EmbeddedAsset> embedded_assets() {
  // The table is static because callers keep spans and pointers into it after this function has
  // returned.
  static const std::array<EmbeddedAsset, 2> assets = {{
      {"/error-bar.js", embedded::error_bar_brotli()},
      {kLaunchScreenPath, embedded::launch_screen_brotli()},
  }};
  return assets;
}

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

Result<std::string> decompress_brotli(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return fail("out of memory while decompressing an asset");
  std::string out;
  // The decoder advances next_in and available_in itself, so they are set once outside the loop,
  // while the output window starts afresh in each round.
  size_t available_in = compressed.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  std::array<uint8_t, 16384> chunk;
  for (;;) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
    // Output is appended before the result is checked, because the last bytes can arrive together
    // with success. If 12768 of the 16384 bytes are left unused, 3616 are appended.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return fail("trailing bytes after a compressed asset");
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was offered from the start, so a wish for more means that the data ends too
    // early. Empty input ends here too.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("truncated compressed asset");
    return fail(std::string("corrupt compressed asset: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

std::string_view content_type_for(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  return "application/octet-stream";
}

Result<ServedAsset> serve_embedded_asset(std::string_view path) {
  // "/index.html?x=1#top" becomes "/index.html"; without either character find_first_of gives npos
  // and the path stays whole.
  path = path.substr(0, path.find_first_of("?#"));
  const EmbeddedAsset* asset = find_embedded_asset(path);
  // The launch screen is in the table, so asset is not null after this line.
  if (!asset) asset = find_embedded_asset(kLaunchScreenPath);
  auto body = decompress_brotli(asset->brotli);
  if (!body) return fail(body.error());
  // The type follows the asset that was found, not the requested path: an unknown "/missing.js" is
  // answered as text/html.
  return ServedAsset{std::move(*body), std::string(content_type_for(asset->path))};
}

std::string_view error_bar_script() {
  return embedded::error_bar_script();
}

std::vector<std::string> csp_script_hashes() {
  return {std::string(embedded::error_bar_script_hash())};
}

std::map<std::string, std::vector<std::string>> csp_inline_script_hashes() {
  return {};
}

}  // namespace velmor::app::context
