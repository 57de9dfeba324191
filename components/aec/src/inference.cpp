/*
 * Wraps ONNX Runtime's C handles in owning C++ types. Creation builds a session, reads the names
 * and types of its ports and moves the lot into shared, read-only members, so copies of an
 * inference share one session. A run wraps the caller's buffers as tensors, executes the session
 * and returns the output values in a RunOutputs, whose find() looks them up by port name. Statuses
 * that carry an error are turned into error results, and temporary handles are released on the
 * failure paths too.
 */
#include "aec/inference.hpp"

#include <utility>

#include "ort.hpp"

namespace velmor::aec {

namespace {

// Releases what a failed creation made so far.
struct Cleanup {
  // The options are released on success as well, since they serve only to create the session. The
  // session is released here unless it has been handed on and its pointer set to null.
  const OrtApi* a;
  OrtSessionOptions* options = nullptr;
  OrtSession* session = nullptr;
  ~Cleanup() {
    if (options) a->ReleaseSessionOptions(options);
    if (session) a->ReleaseSession(session);
  }
};

using NameGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t, OrtAllocator*, char**);
using TypeGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t, OrtTypeInfo**);

// One loop serves inputs and outputs, the two getters being the only difference. The ports come
// back in the session's index order, on which run() and find() rely to match values with names.
Result<std::vector<ModelPort>, OrtStatusError> read_ports(const OrtApi* a, OrtSession* session,
                                                          OrtAllocator* allocator, size_t count,
                                                          NameGetter get_name,
                                                          TypeGetter get_type) {
  std::vector<ModelPort> ports;
  for (size_t i = 0; i < count; ++i) {
    ModelPort port;
    char* name = nullptr;
    if (OrtStatus* st = get_name(session, i, allocator, &name)) return fail(ort::take_error(st));
    // The name is copied before its buffer goes back to the allocator that supplied it. A failure
    // to free it is not worth losing the model for, so that status is just released.
    port.name = name;
    if (OrtStatus* st = a->AllocatorFree(allocator, name)) a->ReleaseStatus(st);

    OrtTypeInfo* info = nullptr;
    if (OrtStatus* st = get_type(session, i, &info)) return fail(ort::take_error(st));
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    // For a type that is not a tensor the cast succeeds and leaves `tensor` null; the port then
    // keeps element type 0 and an empty shape. The tensor pointer is a view into `info`, so it is
    // not released itself, and `info` must outlive its use.
    if (OrtStatus* st = a->CastTypeInfoToTensorInfo(info, &tensor)) {
      a->ReleaseTypeInfo(info);
      return fail(ort::take_error(st));
    }
    if (tensor) {
      ONNXTensorElementDataType type{};
      size_t dims = 0;
      OrtStatus* st = a->GetTensorElementType(tensor, &type);
      // Each call runs only if the one before it succeeded, so at most one status is pending at
      // the end and a single branch can release `info` and report it.
      if (!st) st = a->GetDimensionsCount(tensor, &dims);
      if (!st) {
        port.shape.resize(dims);
        st = a->GetDimensions(tensor, port.shape.data(), dims);
      }
      if (st) {
        a->ReleaseTypeInfo(info);
        return fail(ort::take_error(st));
      }
      port.element_type = static_cast<int>(type);
    }
    a->ReleaseTypeInfo(info);
    ports.push_back(std::move(port));
  }
  return ports;
}

std::shared_ptr<const std::vector<const char*>> names_of(const std::vector<ModelPort>& ports) {
  auto names = std::make_shared<std::vector<const char*>>();
  // These pointers lead into the strings of `ports`, so the port list must live as long as the
  // names and must not change. AecInference ensures this by holding both, the list as a const
  // vector.
  for (const auto& p : ports) names->push_back(p.name.c_str());
  return names;
}

}  // namespace

Result<AecInference, AecLoadError> create_aec_inference(std::span<const std::byte> model) {
  const OrtApi* a = ort::api();
  if (!a) return fail(AecLoadError::from_ort(ort::api_unavailable()));
  auto env = ort::env();
  if (!env) return fail(AecLoadError::from_ort(env.error()));
  const auto failed = [](OrtStatus* st) {
    return fail(AecLoadError::from_ort(ort::take_error(st)));
  };

  // From here on, an early return releases whatever has been created up to that point.
  Cleanup made{a};
  if (OrtStatus* st = a->CreateSessionOptions(&made.options)) return failed(st);
  if (OrtStatus* st = a->SetIntraOpNumThreads(made.options, 1)) return failed(st);
  if (OrtStatus* st = a->SetInterOpNumThreads(made.options, 1)) return failed(st);
  if (OrtStatus* st = a->SetSessionGraphOptimizationLevel(made.options, ORT_ENABLE_ALL)) {
    return failed(st);
  }
  if (OrtStatus* st = a->CreateSessionFromArray(*env, model.data(), model.size(), made.options,
                                                &made.session)) {
    return failed(st);
  }

  OrtAllocator* allocator = nullptr;
  if (OrtStatus* st = a->GetAllocatorWithDefaultOptions(&allocator)) return failed(st);
  size_t n_in = 0, n_out = 0;
  if (OrtStatus* st = a->SessionGetInputCount(made.session, &n_in)) return failed(st);
  if (OrtStatus* st = a->SessionGetOutputCount(made.session, &n_out)) return failed(st);
  auto inputs = read_ports(a, made.session, allocator, n_in, a->SessionGetInputName,
                           a->SessionGetInputTypeInfo);
  if (!inputs) return fail(AecLoadError::from_ort(inputs.error()));
  auto outputs = read_ports(a, made.session, allocator, n_out, a->SessionGetOutputName,
                            a->SessionGetOutputTypeInfo);
  if (!outputs) return fail(AecLoadError::from_ort(outputs.error()));

  AecInference inference;
  // Ownership passes to the shared pointer: the exchange leaves null in `made`, without which its
  // destructor would release the session a second time. The last copy of the inference releases
  // it.
  inference.session_ = std::shared_ptr<OrtSession>(std::exchange(made.session, nullptr),
                                                   [a](OrtSession* s) { a->ReleaseSession(s); });
  auto in = std::make_shared<const std::vector<ModelPort>>(std::move(inputs).value());
  auto out = std::make_shared<const std::vector<ModelPort>>(std::move(outputs).value());
  // The names are taken once the port lists are in their final place, before the pointers to those
  // lists are moved into the members.
  inference.input_names_ = names_of(*in);
  inference.output_names_ = names_of(*out);
  inference.inputs_ = std::move(in);
  inference.outputs_ = std::move(out);
  return inference;
}

Result<RunOutputs, OrtStatusError> AecInference::run(std::span<const TensorInput> inputs) const {
  const OrtApi* a = ort::api();
  auto memory = ort::cpu_memory();
  if (!memory) return fail(memory.error());
  // Run() below gets a single count for both the name and the value array, so a different number
  // of inputs would make it read past the end of one of them.
  if (inputs.size() != input_names_->size()) {
    return fail(OrtStatusError{ORT_INVALID_ARGUMENT,
                               "the model takes " + std::to_string(input_names_->size()) +
                                   " inputs, " + std::to_string(inputs.size()) + " were given"});
  }

  // The tensors created here wrap the caller's memory without copying it, so the data must stay
  // valid until Run() returns. Starting from null lets release_inputs skip those not yet made when
  // a creation fails halfway.
  std::vector<OrtValue*> values(inputs.size(), nullptr);
  const auto release_inputs = [&] {
    for (OrtValue* v : values)
      if (v) a->ReleaseValue(v);
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    // ONNX Runtime only reads inputs, but its signature takes a mutable pointer.
    auto* data = const_cast<float*>(inputs[i].data.data());
    if (OrtStatus* st = a->CreateTensorWithDataAsOrtValue(
            *memory, data, inputs[i].data.size_bytes(), inputs[i].shape.data(),
            inputs[i].shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[i])) {
      release_inputs();
      return fail(ort::take_error(st));
    }
  }

  RunOutputs out;
  // This is a plain pointer to the port list held by the inference, so the outputs must not
  // outlive the last copy of that inference.
  out.ports_ = outputs_.get();
  // A null entry asks ONNX Runtime to allocate that output itself; the value then belongs to
  // `out`, whose destructor also releases any that exist when the run fails.
  out.values_.assign(output_names_->size(), nullptr);
  OrtStatus* st =
      a->Run(session_.get(), nullptr, input_names_->data(), values.data(), values.size(),
             output_names_->data(), output_names_->size(), out.values_.data());
  release_inputs();
  if (st) return fail(ort::take_error(st));
  return out;
}

RunOutputs::RunOutputs(RunOutputs&& o) noexcept
    : ports_(std::exchange(o.ports_, nullptr)), values_(std::move(o.values_)) {
  // The source must end up without handles, or both objects would release the same values.
  o.values_.clear();
}

RunOutputs& RunOutputs::operator=(RunOutputs&& o) noexcept {
  if (this != &o) {
    // The values held so far are released before the new ones replace them; the self-assignment
    // check keeps an object from releasing its own handles and then keeping them.
    for (OrtValue* v : values_)
      if (v) ort::api()->ReleaseValue(v);
    ports_ = std::exchange(o.ports_, nullptr);
    values_ = std::move(o.values_);
    o.values_.clear();
  }
  return *this;
}

RunOutputs::~RunOutputs() {
  for (OrtValue* v : values_)
    if (v) ort::api()->ReleaseValue(v);
}

Result<std::optional<std::span<const float>>, AecError> RunOutputs::find(
    std::string_view name) const {
  // A default-constructed or moved-from object has no ports and answers like a run without that
  // output, not with an error.
  if (!ports_) return std::optional<std::span<const float>>();
  for (size_t i = 0; i < ports_->size() && i < values_.size(); ++i) {
    if ((*ports_)[i].name != name || !values_[i]) continue;
    const OrtApi* a = ort::api();
    OrtValue* v = values_[i];
    int is_tensor = 0;
    if (OrtStatus* st = a->IsTensor(v, &is_tensor))
      return fail(AecError::ort_failed(ort::take_error(st)));
    if (!is_tensor) return fail(AecError::shape("ShapeError/Unsupported: not a tensor"));
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (OrtStatus* st = a->GetTensorTypeAndShape(v, &info)) {
      return fail(AecError::ort_failed(ort::take_error(st)));
    }
    ONNXTensorElementDataType type{};
    size_t count = 0;
    // The element type and count are read first and `info` is released once, before the status is
    // examined, so both outcomes share that release.
    OrtStatus* st = a->GetTensorElementType(info, &type);
    if (!st) st = a->GetTensorShapeElementCount(info, &count);
    a->ReleaseTensorTypeAndShapeInfo(info);
    if (st) return fail(AecError::ort_failed(ort::take_error(st)));
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return fail(AecError::shape("ShapeError/Unsupported: not a 32-bit float tensor"));
    }
    void* data = nullptr;
    if (OrtStatus* st2 = a->GetTensorMutableData(v, &data)) {
      return fail(AecError::ort_failed(ort::take_error(st2)));
    }
    // The span points into the OrtValue and copies nothing: it is valid until this RunOutputs is
    // destroyed or assigned to, so callers copy what they want to keep.
    return std::optional<std::span<const float>>(
        std::span<const float>(static_cast<const float*>(data), count));
  }
  return std::optional<std::span<const float>>();
}

}  // namespace velmor::aec
