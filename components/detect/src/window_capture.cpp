// What every window capture can do with its own pictures.
#include "detect/window_capture.hpp"

namespace velmor::detect {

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

}  // namespace velmor::detect
