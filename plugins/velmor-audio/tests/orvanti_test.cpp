/*
 * Runs the Orvanti loader and its frame adapter against a fake shared library whose behaviour is
 * written into a temporary model file. The fixture writes that file, hashes it and passes both to
 * load_orvanti; the library then appends its calls to a log that the tests read back. Audio tests
 * compare samples exactly, since the fake returns microphone minus reference. Failure tests check
 * the error text, whether a created engine was freed and that the library is unloaded again.
 */
#include "velmor-audio/orvanti.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>

#include "temp_dir.hpp"
#include "util/log.hpp"

namespace velmor::audio_plugin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string sha256_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Two hex digits per byte and the terminating zero: 32 * 2 + 1 = 65.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

bool library_loaded(const char* path) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process. That handle adds a
  // reference, so it must be closed or the probe itself would keep the library loaded.
  void* h = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

class Orvanti : public ::testing::Test {
 protected:
  // A model file that tells the fake library how to behave.
  fs::path model(const std::string& settings) {
    const fs::path p = tmp_.path() / "model.bin";
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is hashed or loaded. Settings may span several lines, as in "hop=256\nfail_frame=2".
    std::ofstream(p) << settings << "\nlog=" << calls_path().string() << "\n";
    return p;
  }
  fs::path calls_path() const { return tmp_.path() / "calls.log"; }
  std::vector<std::string> calls() const {
    // With no log file the stream fails to open and the result is empty, which tests read as "no
    // engine was created".
    std::ifstream in(calls_path());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  Result<std::unique_ptr<EchoProcessor>> load(const std::string& settings,
                                              const char* lib = FAKE_ORVANTI_PATH) {
    const auto m = model(settings);
    // The digest is taken from the file just written, so the integrity check passes and the test
    // reaches the behaviour it is after.
    return load_orvanti({fs::path(lib), m}, sha256_of(m));
  }
  // Runs after the test body, when its local engine has been destroyed, so a library still loaded
  // here was leaked.
  void TearDown() override { EXPECT_FALSE(library_loaded(FAKE_ORVANTI_PATH)); }

  TempDir tmp_;
};

std::vector<float> ramp(size_t n, float start, float step) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + step * static_cast<float>(i);
  return v;
}

TEST_F(Orvanti, ProcessesWholeHopsAndDelaysTheOutputByOneHop) {
  auto engine = load("hop=256");
  ASSERT_TRUE(engine) << engine.error().text;
  EXPECT_EQ(calls(), std::vector<std::string>{"new threads=1"});

  // Two blocks of 1,920: 7 frames, then 8 (with the 128 left over).
  const auto mic = ramp(3840, 0.5f, 1e-4f);
  const auto ref = ramp(3840, 0.25f, 0.5e-4f);
  auto a = (*engine)->process(std::span(mic).first(1920), std::span(ref).first(1920));
  auto b = (*engine)->process(std::span(mic).subspan(1920), std::span(ref).subspan(1920));
  ASSERT_EQ(a.size(), 1920u);
  ASSERT_EQ(b.size(), 1920u);
  // Joined so that the check crosses the block border: the first block ends with input 1663, in
  // the middle of frame 6 (inputs 1536..1791).
  std::vector<float> out = a;
  out.insert(out.end(), b.begin(), b.end());
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  for (size_t i = 256; i < out.size(); ++i) ASSERT_EQ(out[i], mic[i - 256] - ref[i - 256]) << i;

  *engine = nullptr;  // releasing the engine frees it and unloads the library
  EXPECT_EQ(calls().back(), "free");
}

TEST_F(Orvanti, ARejectedFramePassesTheMicrophoneThrough) {
  // Frames count from 0, so this is the third one. The fake fills its output with 99 before
  // reporting failure, so using that buffer would show.
  auto engine = load("hop=256\nfail_frame=2");
  ASSERT_TRUE(engine);
  const auto mic = ramp(1920, 0.1f, 1e-4f);
  const auto ref = ramp(1920, 0.05f, 1e-4f);
  const auto out = (*engine)->process(mic, ref);
  // Output position 256 + j holds input j; frame 2 covers inputs 512..767.
  for (size_t j = 0; j < 1664; ++j) {
    const float expected = (j >= 512 && j < 768) ? mic[j] : mic[j] - ref[j];
    ASSERT_EQ(out[256 + j], expected) << j;
  }
}

TEST_F(Orvanti, AShortReferenceLimitsTheBlock) {
  auto engine = load("hop=160");
  ASSERT_TRUE(engine);
  const auto mic = ramp(1920, 0.1f, 1e-4f);
  // A silent reference makes the output equal the microphone, so each sample shows which input it
  // came from.
  const auto ref = ramp(1000, 0.0f, 0.0f);
  EXPECT_EQ((*engine)->process(mic, ref).size(), 1000u);
  // 1000 = 6 hops + 40 pending; the next block continues from input 1000,
  // so the dropped 920 microphone samples never come out.
  const auto next = (*engine)->process(std::span(mic).first(320), std::span(ref).first(320));
  // Returned so far: 160 zeros, then inputs 0..839. Next come inputs
  // 840..999 and then the new block's first samples.
  for (size_t i = 0; i < 160; ++i) ASSERT_EQ(next[i], mic[840 + i]) << i;
  // mic[0] follows input 999 directly; had the dropped samples been kept, mic[1000] would stand
  // here.
  for (size_t i = 160; i < 320; ++i) ASSERT_EQ(next[i], mic[i - 160]) << i;
}

TEST_F(Orvanti, ResetCallsTheLibraryAndStartsWithSilenceAgain) {
  auto engine = load("hop=256");
  ASSERT_TRUE(engine);
  // A constant non-zero input: 1920 is 7 hops and 128 samples, so anything left over from before
  // the reset would show up as 0.3 in the silent first hop.
  const auto mic = ramp(1920, 0.3f, 0.0f);
  const std::vector<float> ref(1920, 0.0f);
  (void)(*engine)->process(mic, ref);
  (*engine)->reset();
  EXPECT_EQ(calls().back(), "reset");
  const auto out = (*engine)->process(mic, ref);
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_EQ(out[256], 0.3f);
}

TEST_F(Orvanti, FailuresNameTheCauseAndLeaveNoLibraryLoaded) {
  const std::string rate_msg = "Orvanti model runs 48000 Hz / hop 256, the capture runs 16000 Hz";
  struct Case {
    const char* settings;
    const char* lib;
    std::string error;
    // True when an engine was created and then refused. A null engine leaves nothing to free, and
    // a relative path fails before one is created.
    bool freed;
  };
  const Case cases[] = {
      {"rate=48000", FAKE_ORVANTI_PATH, rate_msg, true},
      {"hop=0", FAKE_ORVANTI_PATH, "Orvanti model runs 16000 Hz / hop 0, the capture runs 16000 Hz",
       true},
      {"null_engine=1", FAKE_ORVANTI_PATH,
       "Orvanti could not open " + (tmp_.path() / "model.bin").string(), false},
      {"hop=256", "fake_orvanti.so", "loading fake_orvanti.so: the library path must be absolute",
       false},
  };
  for (const auto& c : cases) {
    // The fake appends to its log, so a case that logs nothing would otherwise be judged by the
    // previous case's last line.
    fs::remove(calls_path());
    auto engine = load(c.settings, c.lib);
    ASSERT_FALSE(engine) << c.settings;
    EXPECT_EQ(engine.error().text, c.error);
    const auto log = calls();
    EXPECT_EQ(!log.empty() && log.back() == "free", c.freed) << c.settings;
    EXPECT_FALSE(library_loaded(FAKE_ORVANTI_PATH)) << c.settings;
  }
}

TEST_F(Orvanti, AMissingFunctionFailsTheLoad) {
  auto engine = load("hop=256", FAKE_ORVANTI_NO_RESET_PATH);
  ASSERT_FALSE(engine);
  EXPECT_NE(engine.error().text.find("orvanti_reset"), std::string::npos) << engine.error().text;
  EXPECT_TRUE(calls().empty()) << "no engine is created";
  // TearDown looks only for the regular fake, so this build of it is checked here.
  EXPECT_FALSE(library_loaded(FAKE_ORVANTI_NO_RESET_PATH));
}

TEST_F(Orvanti, TheModelFileIsCheckedBeforeTheLibraryIsTouched) {
  const auto m = model("hop=256");
  const std::string good = sha256_of(m);
  // One byte changed.
  {
    // Opening for both reading and writing keeps the contents; only the "h" of "hop" is
    // overwritten and the length stays the same.
    std::fstream f(m, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f.put('H');
  }
  auto engine = load_orvanti({fs::path(FAKE_ORVANTI_PATH), m}, good);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().text, m.string() + ": sha256 " + sha256_of(m) + ", expected " + good);
  // The altered file still has its log line, so creating an engine from it would have left an
  // entry.
  EXPECT_TRUE(calls().empty());

  auto missing = load_orvanti({fs::path(FAKE_ORVANTI_PATH), tmp_.path() / "absent.bin"}, good);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text,
            "reading " + (tmp_.path() / "absent.bin").string() + ": No such file or directory");

  EXPECT_EQ(load_orvanti({std::nullopt, m}).error().text,
            "Orvanti: no library path (VELMOR_ORVANTI_LIB)");
  EXPECT_EQ(load_orvanti({fs::path(FAKE_ORVANTI_PATH), std::nullopt}).error().text,
            "Orvanti: no model path (VELMOR_ORVANTI_MODEL)");
}

TEST_F(Orvanti, ALoadFailureFallsBackToTheBuiltInCanceller) {
  const auto m = model("rate=48000");
  log::Capture logs;
  // The loader hashes the file itself, so the digest matches and the failure comes from the 48000
  // Hz rate the engine reports.
  const auto setup =
      prepare_echo_engine(EchoEngine::Orvanti14, true, {fs::path(FAKE_ORVANTI_PATH), m},
                          [&](const OrvantiPaths& p) { return load_orvanti(p, sha256_of(m)); });
  EXPECT_FALSE(setup.engine);
  EXPECT_TRUE(setup.builtin_canceller);
  auto e = logs.find("echo canceller unavailable; using DTLN");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->field("error"), "Orvanti model runs 48000 Hz / hop 256, the capture runs 16000 Hz");
}

}  // namespace
}  // namespace velmor::audio_plugin
