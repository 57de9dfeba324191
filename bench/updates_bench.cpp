// Signature verification of a large update package, and a second start
// handing its link to the running instance.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/event_loop.hpp"
#include "framework/plugins/single_instance.hpp"
#include "framework/plugins/updater.hpp"
#include "minisign_signer.hpp"
#include "test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor;

// Bytes per second of verifying a 100 MB package (figure: at least 300 MB/s).
void BM_VerifyPackage(benchmark::State& state) {
  velmor::testing::TempDir dir;
  const size_t size = 100u * 1000 * 1000;
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  const fs::path file = dir.path() / "package.tar.gz";
  std::ofstream(file, std::ios::binary) << content;
  testing::MinisignKeyPair key;
  const std::string signature = key.sign(content);
  content.clear();
  content.shrink_to_fit();
  auto parsed = framework::parse_minisign_public_key(key.public_key_base64());
  if (!parsed) {
    state.SkipWithError(parsed.error().text.c_str());
    return;
  }
  for (auto _ : state) {
    auto verified = framework::verify_minisign_file(*parsed, signature, file);
    if (!verified) state.SkipWithError(verified.error().text.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_VerifyPackage)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// From a second start's claim to its link delivered on the first instance's
// main thread (figure: median at most 100 ms).
void BM_SecondStartHandsOver(benchmark::State& state) {
  velmor::testing::TempDir dir;
  size_t delivered = 0;
  auto first = framework::make_unix_socket_instance(
      dir.path() / "instance",
      [&](framework::AppHandle, std::vector<std::string>, std::string) { ++delivered; });
  if (auto claim = first->claim({"velmor"}, "/"); !claim) {
    state.SkipWithError(claim.error().text.c_str());
    return;
  }
  framework::Builder builder;
  builder.plugin(first);
  auto app = std::move(builder).build_headless(framework::Context{});
  auto handle = app.handle();
  if (!first->setup(handle)) {
    state.SkipWithError("the listener did not start");
    return;
  }
  for (auto _ : state) {
    const size_t before = delivered;
    auto second = framework::make_unix_socket_instance(dir.path() / "instance", nullptr);
    auto claim = second->claim({"velmor", "velmor://auth?code=abc"}, "/");
    if (!claim || *claim != framework::SingleInstancePlugin::Claim::HandedOver) {
      state.SkipWithError("the second start did not hand over");
      break;
    }
    framework::run_until([&] { return delivered > before; }, std::chrono::seconds(5));
  }
}
BENCHMARK(BM_SecondStartHandsOver)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
