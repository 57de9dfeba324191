// What every window capture can do with its own pictures, and the process a
// window's own word names.
#include "detect/window_capture.hpp"

#include <algorithm>

#include "detect/app_ids.hpp"
#include "detect/mic_detector.hpp"
#include "detect/program_names.hpp"
#include "util/ascii.hpp"

namespace velmor::detect {

namespace {

// Whether two names are one program's: the same letters in any case, or
// both known names of the same application.
bool same_program(const std::string& a, const std::string& b) {
  return equals_ignoring_ascii_case(a, b) ||
         equals_ignoring_ascii_case(canonical_app_id(a), canonical_app_id(b));
}

}  // namespace

Result<Sample, CaptureError> WindowCapture::capture_sample(WindowHandle window) {
  sampled_.reset();
  auto picture = capture_window(window);
  if (!picture) return fail(picture.error().text);
  sampled_ = std::move(*picture);
  return to_rgb8_image(*sampled_);
}

Result<RgbaImage> WindowCapture::last_picture() {
  if (!sampled_) return fail(std::string("no picture was captured"));
  return *sampled_;
}

std::optional<uint32_t> process_of_window_claim(uint32_t claimed_pid,
                                                const std::vector<std::string>& window_class,
                                                ProcessTable& processes) {
  ProcessClaim claim{claimed_pid, {}, [](const ProcessTable::Process& process) {
                       return application_name({}, process);
                     }};
  if (!window_class.empty()) {
    claim.agrees = [&](const ProcessTable::Process& process) {
      std::vector<std::string> names;
      for (const auto* name : {&process.executable, &process.flatpak_id, &process.snap_name}) {
        if (*name) names.push_back(**name);
      }
      if (auto launched = launched_program(process.arguments)) names.push_back(*launched);
      return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return std::any_of(window_class.begin(), window_class.end(),
                           [&](const std::string& given) { return same_program(name, given); });
      });
    };
  }
  auto claimed = claimed_process(claim, processes);
  return claimed ? claimed->pid : std::nullopt;
}

}  // namespace velmor::detect
