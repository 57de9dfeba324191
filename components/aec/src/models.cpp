#include "aec/models.hpp"

// Defined by the generated assembly that embeds the model files.
extern "C" {
extern const std::byte velmor_aec_stage1_model[];
extern const std::byte velmor_aec_stage1_model_end[];
extern const std::byte velmor_aec_stage2_model[];
extern const std::byte velmor_aec_stage2_model_end[];
}

namespace velmor::aec {

std::span<const std::byte> aec_stage1_model() {
  return {velmor_aec_stage1_model, velmor_aec_stage1_model_end};
}

std::span<const std::byte> aec_stage2_model() {
  return {velmor_aec_stage2_model, velmor_aec_stage2_model_end};
}

}  // namespace velmor::aec
