// One ONNX Runtime inference session per echo-canceller model, through the C
// API version 22: one intra-op and one inter-op thread, full graph
// optimisation, the CPU provider only, created from the model bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aec/aec_error.hpp"
#include "util/result.hpp"

struct OrtSession;
struct OrtValue;

namespace velmor::aec {

// A model input or output as the session reports it.
struct ModelPort {
  std::string name;
  int element_type = 0;        // ONNXTensorElementDataType; 0 for a non-tensor
  std::vector<int64_t> shape;  // -1 for a dynamic dimension
};

// One 32-bit float input tensor over caller-owned data.
struct TensorInput {
  std::span<const float> data;
  std::span<const int64_t> shape;
};

// The outputs of one run, in the session's output order; owns them.
class RunOutputs {
 public:
  RunOutputs() = default;
  RunOutputs(RunOutputs&&) noexcept;
  RunOutputs& operator=(RunOutputs&&) noexcept;
  ~RunOutputs();

  // The output called `name` as 32-bit floats: none when the run returned no
  // such output; ShapeError when it is not a float tensor.
  Result<std::optional<std::span<const float>>, AecError> find(std::string_view name) const;

 private:
  friend class AecInference;
  const std::vector<ModelPort>* ports_ = nullptr;
  std::vector<OrtValue*> values_;
};

class AecInference {
 public:
  const std::vector<ModelPort>& inputs() const { return *inputs_; }
  const std::vector<ModelPort>& outputs() const { return *outputs_; }

  // Runs the session with `inputs` by position (the model's input order) and
  // asks for every output the model declares.
  Result<RunOutputs, OrtStatusError> run(std::span<const TensorInput> inputs) const;

 private:
  friend Result<AecInference, AecLoadError> create_aec_inference(std::span<const std::byte>);
  std::shared_ptr<OrtSession> session_;
  std::shared_ptr<const std::vector<ModelPort>> inputs_, outputs_;
  std::shared_ptr<const std::vector<const char*>> input_names_, output_names_;
};

// Creates a session from a whole ONNX model held in memory.
Result<AecInference, AecLoadError> create_aec_inference(std::span<const std::byte> model);

}  // namespace velmor::aec
