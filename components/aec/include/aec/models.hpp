// The two echo-canceller models, held in the program's read-only data (the
// build embeds them from VELMOR_MODELS_DIR). Each is a whole ONNX model file.
#pragma once

#include <cstddef>
#include <span>

namespace velmor::aec {

// AEC_STAGE1_MODEL: dtln_aec_128_1.onnx
std::span<const std::byte> aec_stage1_model();
// AEC_STAGE2_MODEL: dtln_aec_128_2.onnx
std::span<const std::byte> aec_stage2_model();

}  // namespace velmor::aec
