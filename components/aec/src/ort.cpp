/*
 * Sets up the ONNX Runtime objects shared by the process and turns its statuses into error values.
 * The first call to env() or cpu_memory() runs init() once; both then read the same slot,
 * including a stored error.
 */
#include "ort.hpp"

#include <mutex>

#include "util/log.hpp"

namespace velmor::aec::ort {

namespace {

void forward_log(void*, OrtLoggingLevel severity, const char* category, const char* logid,
                 const char* code_location, const char* message) {
  // Error and fatal messages become errors, lower severities warnings. Null strings are replaced
  // by empty ones before they reach the log.
  const auto level = severity >= ORT_LOGGING_LEVEL_ERROR ? log::Level::Error : log::Level::Warn;
  log::emit(level, "onnxruntime", message ? message : "",
            {log::f("category", category ? category : ""), log::f("logid", logid ? logid : ""),
             log::f("location", code_location ? code_location : "")});
}

struct EnvSlot {
  std::once_flag once;
  OrtEnv* env = nullptr;
  OrtMemoryInfo* memory = nullptr;
  std::optional<OrtStatusError> error;
};

EnvSlot& slot() {
  static EnvSlot* s = new EnvSlot();  // lives until the process ends
  return *s;
}

void init(EnvSlot& s) {
  const OrtApi* a = api();
  if (!a) {
    // The error stays in the slot and call_once does not run again, so a failed setup is reported
    // to later callers as well and is not retried.
    s.error = api_unavailable();
    return;
  }
  if (OrtStatus* st = a->CreateEnvWithCustomLogger(forward_log, nullptr, ORT_LOGGING_LEVEL_WARNING,
                                                   "default", &s.env)) {
    s.error = take_error(st);
    return;
  }
  if (OrtStatus* st = a->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &s.memory)) {
    s.error = take_error(st);
  }
}

}  // namespace

const OrtApi* api() {
  static const OrtApi* table = OrtGetApiBase()->GetApi(kApiVersion);
  return table;
}

OrtStatusError api_unavailable() {
  return {ORT_FAIL, "ONNX Runtime does not serve C API version 22"};
}

OrtStatusError take_error(OrtStatus* status) {
  const OrtApi* a = api();
  // The message belongs to the status, so it must be copied before the release below.
  OrtStatusError e{static_cast<int>(a->GetErrorCode(status)), a->GetErrorMessage(status)};
  a->ReleaseStatus(status);
  return e;
}

Result<OrtEnv*, OrtStatusError> env() {
  auto& s = slot();
  std::call_once(s.once, init, std::ref(s));
  if (s.error) return fail(*s.error);
  return s.env;
}

Result<const OrtMemoryInfo*, OrtStatusError> cpu_memory() {
  auto e = env();
  if (!e) return fail(e.error());
  // env() succeeded, so init() got through both creations and this pointer is set.
  return static_cast<const OrtMemoryInfo*>(slot().memory);
}

}  // namespace velmor::aec::ort
