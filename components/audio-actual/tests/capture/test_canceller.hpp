// Cancellers for the capture tests: the real models, or the small
// pass-through models of the echo canceller's own tests (quick, and their
// output is the microphone times 4, 384 samples late).
#pragma once

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "audio-actual/capture/echo_path.hpp"
#include "support/aec_test_support.hpp"

namespace velmor::audio::testing {

// Builds from two fixture models and counts the builds.
inline CancellerFactory fixture_canceller(const std::string& stage1, const std::string& stage2,
                                          int* builds = nullptr) {
  return [stage1, stage2, builds] {
    if (builds) ++*builds;
    return aec::new_dtln_echo_canceller({aec::testing_support::cached_fixture(stage1),
                                         aec::testing_support::cached_fixture(stage2)});
  };
}

inline CancellerFactory passthrough_canceller(int* builds = nullptr) {
  return fixture_canceller("passthrough_stage1.onnx", "passthrough_stage2.onnx", builds);
}

// What a test may change inside an echo path beyond its public face.
struct EchoPathAccess {
  // The alignment the path acts on, as if the probe had moved it there
  // without logging; the path must have a probe.
  static void set_alignment(EchoPath& path, audio_sync::AecReferenceAlignment alignment) {
    path.aligner_->alignment = alignment;
  }
};

inline CancellerFactory no_canceller(int* builds = nullptr) {
  return [builds]() -> std::optional<aec::DtlnEchoCanceller> {
    if (builds) ++*builds;
    return std::nullopt;
  };
}

}  // namespace velmor::audio::testing
