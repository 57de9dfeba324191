/*
 * Turns error values into one-line texts by nesting: the text of an AecError wraps that of the
 * load or run error it carries, which in turn names the ONNX Runtime code through ort_code_name.
 * Nothing here keeps state or fails; a code or kind that is not known still gives a string.
 */
#include "aec/aec_error.hpp"

#include <array>

#include "util/debug_text.hpp"

namespace velmor::aec {

std::string ort_code_name(int code) {
  // The position in the table is the numeric code, so the order must not change: 7 gives
  // "InvalidProtobuf", while 12 or -1 falls through to "Unknown(12)" or "Unknown(-1)".
  static constexpr std::array<const char*, 12> names = {
      "Ok",          "GenericFailure", "InvalidArgument",  "NoSuchFile",
      "NoModel",     "EngineError",    "RuntimeException", "InvalidProtobuf",
      "ModelLoaded", "NotImplemented", "InvalidGraph",     "ExecutionProviderFailure"};
  if (code >= 0 && code < static_cast<int>(names.size())) return names[static_cast<size_t>(code)];
  return "Unknown(" + std::to_string(code) + ")";
}

std::string debug_text(const OrtStatusError& e) {
  return dbg::record("Error", {{"code", ort_code_name(e.code)}, {"msg", dbg::quoted(e.message)}});
}

std::string debug_text(const AecLoadError& e) {
  if (e.kind == AecLoadError::Kind::ReadModelFromPath) return dbg::tuple("ReadModelFromPath", e.io);
  return dbg::tuple("Ort", debug_text(e.ort));
}

std::string debug_text(const AecError& e) {
  switch (e.kind) {
    case AecError::Kind::BrnwOnnxError:
      return dbg::tuple("BrnwOnnxError", e.load ? debug_text(*e.load) : std::string());
    case AecError::Kind::OrtError:
      return dbg::tuple("OrtError", e.ort ? debug_text(*e.ort) : std::string());
    case AecError::Kind::FftError:
      return dbg::tuple("FftError", e.detail);
    case AecError::Kind::ShapeError:
      return dbg::tuple("ShapeError", e.detail);
    case AecError::Kind::MissingOutput:
      return dbg::tuple("MissingOutput", dbg::quoted(e.detail));
  }
  return {};
}

}  // namespace velmor::aec
