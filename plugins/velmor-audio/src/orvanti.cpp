/*
 * Loads the Orvanti echo canceller from a shared library and wraps it as an echo processor.
 * Loading checks the model's digest, resolves the whole C interface, creates the engine and
 * compares its sample rate with that of the capture, giving an error at the first step that fails.
 * The processor then turns blocks of varying length into the fixed hops the library takes, using
 * queues that delay the output by one hop.
 */
#include "velmor-audio/orvanti.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "shared_library.hpp"
#include "velmor-audio/constants.hpp"

namespace velmor::audio_plugin {

const std::string_view kOrvantiModelSha256 = VELMOR_ORVANTI_MODEL_SHA256;

namespace {

namespace fs = std::filesystem;

// The library's C interface.
using OptionsNew = void* (*)();
using OptionsSetModelPath = void (*)(void*, const char*);
using OptionsSetThreads = void (*)(void*, int32_t);
using NewWithOptions = void* (*)(void*);
using OptionsFree = void (*)(void*);
using HopLength = int32_t (*)(void*);
using SampleRate = int32_t (*)(void*);
using ProcessFrame = int32_t (*)(void*, const float*, const float*, uint32_t, float*);
using Reset = void (*)(void*);
using Free = void (*)(void*);

constexpr const char* kProcessFrame = "orvanti_process_frame_f32";
constexpr const char* kReset = "orvanti_reset";
constexpr const char* kFree = "orvanti_free";

Result<std::vector<unsigned char>> read_file(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  auto failed = [&] { return fail("reading " + path.string() + ": " + std::strerror(errno)); };
  if (!f) return failed();
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  size_t got;
  // fread returns 0 both at the end of the file and on an error; ferror below tells them apart.
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  const bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return failed();
  return bytes;
}

std::string sha256_hex(const std::vector<unsigned char>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  // Two characters for each digest byte plus the terminating zero.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

class OrvantiEngine final : public EchoProcessor {
 public:
  OrvantiEngine(SharedLibrary library, void* engine, size_t hop)
      : library_(std::move(library)), engine_(engine), hop_(hop), output_(hop, 0.0f) {}

  ~OrvantiEngine() override {
    // This body runs before library_ is destroyed, so the engine is freed while the library's code
    // is still loaded.
    if (auto free_engine = reinterpret_cast<Free>(library_.find(kFree))) free_engine(engine_);
  }

  std::vector<float> process(std::span<const float> mic,
                             std::span<const float> reference) override {
    auto frame = reinterpret_cast<ProcessFrame>(library_.find(kProcessFrame));
    if (!frame) return {mic.begin(), mic.end()};

    // The two pending queues must stay equally long, since a hop is read at the same offset in
    // both. The longer input is cut, and the result has n samples.
    const size_t n = std::min(mic.size(), reference.size());
    pending_mic_.insert(pending_mic_.end(), mic.begin(),
                        mic.begin() + static_cast<std::ptrdiff_t>(n));
    pending_ref_.insert(pending_ref_.end(), reference.begin(),
                        reference.begin() + static_cast<std::ptrdiff_t>(n));

    std::vector<float> scratch(hop_, 0.0f);
    size_t done = 0;
    // Between calls, the pending and output queues together hold exactly one hop. With a hop of
    // 480 and blocks of 320, the first call runs no frame and leaves 320 pending and 160 queued.
    // The second runs one frame and leaves 160 and 320; the third runs one and leaves 0 and 480.
    for (; pending_mic_.size() - done >= hop_; done += hop_) {
      const float* m = pending_mic_.data() + done;
      const float* r = pending_ref_.data() + done;
      if (frame(engine_, m, r, static_cast<uint32_t>(hop_), scratch.data()) != 0) {
        // A frame the library rejects passes through unchanged.
        std::copy(m, m + hop_, scratch.begin());
      }
      output_.insert(output_.end(), scratch.begin(), scratch.end());
    }
    pending_mic_.erase(pending_mic_.begin(),
                       pending_mic_.begin() + static_cast<std::ptrdiff_t>(done));
    pending_ref_.erase(pending_ref_.begin(),
                       pending_ref_.begin() + static_cast<std::ptrdiff_t>(done));

    // The queue starts with one hop of zeros and fewer than a hop stays
    // pending, so it always holds n samples.
    std::vector<float> out(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(n));
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }

  void reset() override {
    if (auto reset_engine = reinterpret_cast<Reset>(library_.find(kReset))) reset_engine(engine_);
    pending_mic_.clear();
    pending_ref_.clear();
    // The hop of zeros must be put back along with clearing the pending samples, or the next
    // process() could take more than the queue holds.
    output_.assign(hop_, 0.0f);
  }

 private:
  SharedLibrary library_;
  void* engine_;
  size_t hop_;
  std::vector<float> pending_mic_;
  std::vector<float> pending_ref_;
  std::deque<float> output_;
};

}  // namespace

Result<std::unique_ptr<EchoProcessor>> load_orvanti(const OrvantiPaths& paths,
                                                    std::string_view expected_sha256) {
  if (!paths.lib) return fail("Orvanti: no library path (VELMOR_ORVANTI_LIB)");
  if (!paths.model) return fail("Orvanti: no model path (VELMOR_ORVANTI_MODEL)");
  const fs::path& model = *paths.model;

  auto bytes = read_file(model);
  if (!bytes) return fail(bytes.error());
  // A negative result is the only failure; 1 means the library was already initialised.
  if (sodium_init() < 0) return fail("Orvanti: the SHA-256 library could not start");
  const std::string digest = sha256_hex(*bytes);
  // The comparison is exact and sodium_bin2hex writes lower case, so the expected digest must be
  // lower case too. The shared library is not opened on a mismatch.
  if (digest != expected_sha256) {
    return fail(model.string() + ": sha256 " + digest + ", expected " +
                std::string(expected_sha256));
  }

  // The library receives the path as the bytes the file system knows it by.
  const std::string model_text = model.string();
  // The C interface takes a zero-terminated string, which would end early at an embedded zero.
  if (const auto nul = model_text.find('\0'); nul != std::string::npos) {
    return fail("nul byte found in provided data at position: " + std::to_string(nul));
  }

  auto library = SharedLibrary::open(*paths.lib);
  if (!library) return fail(library.error());

  void* fns[10];
  const char* names[10] = {"orvanti_options_new",
                           "orvanti_options_set_model_path",
                           "orvanti_options_set_threads",
                           "orvanti_new_with_options",
                           "orvanti_options_free",
                           "orvanti_hop_length",
                           "orvanti_sample_rate",
                           kProcessFrame,
                           kReset,
                           kFree};
  // All ten names are resolved before the first call, so an incomplete library is refused while
  // there is nothing to free. The process and reset entries are only checked here; the engine
  // looks them up again by name.
  for (size_t i = 0; i < 10; ++i) {
    auto sym = library->require(names[i]);
    if (!sym) return fail(sym.error());
    fns[i] = *sym;
  }

  void* options = reinterpret_cast<OptionsNew>(fns[0])();
  reinterpret_cast<OptionsSetModelPath>(fns[1])(options, model_text.c_str());
  reinterpret_cast<OptionsSetThreads>(fns[2])(options, 1);
  void* engine = reinterpret_cast<NewWithOptions>(fns[3])(options);
  // The options are freed before the engine is checked, so this one call serves both success and
  // failure.
  reinterpret_cast<OptionsFree>(fns[4])(options);
  if (!engine) return fail("Orvanti could not open " + model.string());

  const int32_t hop = reinterpret_cast<HopLength>(fns[5])(engine);
  const int32_t rate = reinterpret_cast<SampleRate>(fns[6])(engine);
  // A hop of 0 would keep the loop in process() from ever advancing, and nothing here resamples,
  // so the rate must match exactly.
  if (hop < 1 || rate != static_cast<int32_t>(kCaptureRateHz)) {
    // No OrvantiEngine owns the engine yet, so it is freed by hand before the local library handle
    // closes.
    reinterpret_cast<Free>(fns[9])(engine);
    return fail("Orvanti model runs " + std::to_string(rate) + " Hz / hop " + std::to_string(hop) +
                ", the capture runs " + std::to_string(kCaptureRateHz) + " Hz");
  }
  // The library moves into the processor, which keeps it loaded for as long as the engine exists.
  return std::unique_ptr<EchoProcessor>(
      std::make_unique<OrvantiEngine>(std::move(*library), engine, static_cast<size_t>(hop)));
}

}  // namespace velmor::audio_plugin
