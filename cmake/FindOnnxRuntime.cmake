# ONNX Runtime is not packaged for Debian 12: scripts/bootstrap assembles the
# library and the C API headers in the dependency cache and records the folder
# in onnxruntime.path. ONNXRUNTIME_ROOT overrides it.
set(_ort_hint "")
if(DEFINED ENV{ONNXRUNTIME_ROOT})
  set(_ort_hint "$ENV{ONNXRUNTIME_ROOT}")
else()
  set(_ort_cache "${VELMOR_DEPS_CACHE_DIR}")
  if(EXISTS "${_ort_cache}/onnxruntime.path")
    file(STRINGS "${_ort_cache}/onnxruntime.path" _ort_hint LIMIT_COUNT 1)
  endif()
endif()

find_path(OnnxRuntime_INCLUDE_DIR onnxruntime_c_api.h HINTS "${_ort_hint}/include" NO_DEFAULT_PATH)
find_library(OnnxRuntime_LIBRARY NAMES libonnxruntime.so.1 onnxruntime HINTS "${_ort_hint}/lib" NO_DEFAULT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OnnxRuntime
  REQUIRED_VARS OnnxRuntime_LIBRARY OnnxRuntime_INCLUDE_DIR
  FAIL_MESSAGE "ONNX Runtime not found: run scripts/bootstrap (or set ONNXRUNTIME_ROOT)")

if(OnnxRuntime_FOUND AND NOT TARGET velmor::dep::onnxruntime)
  add_library(velmor::dep::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(velmor::dep::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${OnnxRuntime_LIBRARY}"
    IMPORTED_NO_SONAME FALSE
    INTERFACE_INCLUDE_DIRECTORIES "${OnnxRuntime_INCLUDE_DIR}")
endif()
