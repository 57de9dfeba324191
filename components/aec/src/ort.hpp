// Access to ONNX Runtime's C API, pinned to version 22 whatever version the
// headers declare: only functions that API 22 has are called.
#pragma once

#include <onnxruntime_c_api.h>

#include "aec/aec_error.hpp"
#include "util/result.hpp"

namespace velmor::aec::ort {

inline constexpr uint32_t kApiVersion = 22;

// The API table, or null when the library does not serve version 22.
const OrtApi* api();

// The process-wide environment: created on first use with default settings
// (no execution provider besides the CPU, no global thread pool); its
// messages go to the program's log.
Result<OrtEnv*, OrtStatusError> env();

// CPU memory description for tensors over our own buffers.
Result<const OrtMemoryInfo*, OrtStatusError> cpu_memory();

// Turns a status into an error and releases it. Call only with a non-null
// status.
OrtStatusError take_error(OrtStatus* status);

OrtStatusError api_unavailable();

}  // namespace velmor::aec::ort
