// A process that records on the real audio server until it is killed: it
// starts a recording whose application data folder is argv[1], prints the
// recording's folder once the first frame has gone out, and waits. The kill
// test ends it with SIGKILL.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "recording_fakes.hpp"
#include "velmor-audio/recording.hpp"

int main(int argc, char** argv) {
  using namespace velmor::audio_plugin;
  if (argc < 2) return 2;
  testing::FakeApp host;
  host.data_dir = argv[1];
  auto first = std::make_shared<std::atomic<bool>>(false);
  auto answer = host.start(
      system_recording_platform(), [first](std::vector<uint8_t>) { first->store(true); },
      std::nullopt, std::nullopt);
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().text.c_str());
    return 1;
  }
  while (!first->load()) ::usleep(1000);
  // The one folder the start made.
  const auto dir = *std::filesystem::directory_iterator(*host.data_dir / "recordings");
  std::printf("%s\n", dir.path().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
