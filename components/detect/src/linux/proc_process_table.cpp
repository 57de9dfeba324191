// Processes from /proc: a process is alive while its folder exists; its
// executable is the file its "exe" link names, which another user's process
// does not let us read.
#include <sys/stat.h>

#include <filesystem>

#include "detect/mic_detector.hpp"

namespace velmor::detect {

namespace {

// What the kernel appends to the link of an executable replaced or removed
// since the process started.
constexpr std::string_view kDeletedMark = " (deleted)";

class ProcProcessTable final : public ProcessTable {
 public:
  std::optional<Process> process(uint32_t pid) override {
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    Process process;
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(folder + "/exe", ec);
    if (!ec) {
      std::string name = target.filename().string();
      if (name.ends_with(kDeletedMark)) name.resize(name.size() - kDeletedMark.size());
      process.executable = std::move(name);
    }
    return process;
  }
};

}  // namespace

std::unique_ptr<ProcessTable> proc_process_table() {
  return std::make_unique<ProcProcessTable>();
}

}  // namespace velmor::detect
