// Errors of the echo canceller, with the debug texts the logs carry
// ("aec_init_failed" and "aec_failed" write them into error.message).
#pragma once

#include <optional>
#include <string>

namespace velmor::aec {

// An ONNX Runtime status: its code and message.
struct OrtStatusError {
  int code = 1;
  std::string message;
  bool operator==(const OrtStatusError&) const = default;
};
// "InvalidProtobuf" for code 7, and so on for ONNX Runtime's codes 0 to 11.
std::string ort_code_name(int code);
// Error { code: InvalidProtobuf, msg: "…" }
std::string debug_text(const OrtStatusError& e);

// Why a model did not become an inference session.
struct AecLoadError {
  enum class Kind { Ort, ReadModelFromPath };
  Kind kind = Kind::Ort;
  OrtStatusError ort;  // Kind::Ort
  std::string io;      // Kind::ReadModelFromPath: the I/O error's debug text

  static AecLoadError from_ort(OrtStatusError e) { return {Kind::Ort, std::move(e), {}}; }
};
// Ort(Error { … })
std::string debug_text(const AecLoadError& e);

struct AecError {
  enum class Kind { BrnwOnnxError, OrtError, FftError, ShapeError, MissingOutput };
  Kind kind = Kind::OrtError;
  std::optional<AecLoadError> load;   // BrnwOnnxError
  std::optional<OrtStatusError> ort;  // OrtError
  // FftError and ShapeError: the facility's own debug text; MissingOutput:
  // the output name.
  std::string detail;

  static AecError load_failed(AecLoadError e) {
    return {Kind::BrnwOnnxError, std::move(e), {}, {}};
  }
  static AecError ort_failed(OrtStatusError e) { return {Kind::OrtError, {}, std::move(e), {}}; }
  static AecError fft(std::string d) { return {Kind::FftError, {}, {}, std::move(d)}; }
  static AecError shape(std::string d) { return {Kind::ShapeError, {}, {}, std::move(d)}; }
  static AecError missing_output(std::string name) {
    return {Kind::MissingOutput, {}, {}, std::move(name)};
  }
};
// The variant name and its payload's debug text in parentheses, e.g.
// BrnwOnnxError(Ort(Error { code: InvalidProtobuf, msg: "…" })) or
// MissingOutput("Identity").
std::string debug_text(const AecError& e);

}  // namespace velmor::aec
