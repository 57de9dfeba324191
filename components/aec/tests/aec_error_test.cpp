// The project's headers come first: util/debug_text.hpp must not see
// <iomanip>'s std::quoted (gtest brings it in).
#include "aec/aec_error.hpp"
#include "aec/dtln_echo_canceller.hpp"
#include "support/aec_test_support.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include <fstream>
#include <iterator>

namespace velmor::aec {
namespace {

using testing_support::read_fixture;

// The bytes are a view of the text, so the text must outlive the models built from it.
std::span<const std::byte> bytes_of(std::string_view s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

TEST(AecError, DebugTexts) {
  struct Row {
    AecError error;
    std::string text;
  };
  // The rows fix which details are quoted: ONNX Runtime messages and output names are, with inner
  // quotes escaped, while FFT and shape details appear bare. Code 7 also has to come out as its
  // name, InvalidProtobuf.
  const std::vector<Row> rows = {
      {AecError::load_failed(AecLoadError::from_ort({7, "bad \"proto\""})),
       R"(BrnwOnnxError(Ort(Error { code: InvalidProtobuf, msg: "bad \"proto\"" })))"},
      {AecError::ort_failed({2, "Got invalid dimensions"}),
       R"(OrtError(Error { code: InvalidArgument, msg: "Got invalid dimensions" }))"},
      {AecError::missing_output("Identity_1"), R"(MissingOutput("Identity_1"))"},
      {AecError::fft("InputBuffer(512, 500)"), "FftError(InputBuffer(512, 500))"},
      {AecError::shape("ShapeError/IncompatibleShape: incompatible shapes"),
       "ShapeError(ShapeError/IncompatibleShape: incompatible shapes)"},
  };
  for (const auto& r : rows) EXPECT_EQ(debug_text(r.error), r.text);
}

TEST(AecError, OrtCodeNames) {
  const std::vector<std::string> names = {
      "Ok",          "GenericFailure", "InvalidArgument",  "NoSuchFile",
      "NoModel",     "EngineError",    "RuntimeException", "InvalidProtobuf",
      "ModelLoaded", "NotImplemented", "InvalidGraph",     "ExecutionProviderFailure"};
  for (int code = 0; code < static_cast<int>(names.size()); ++code)
    EXPECT_EQ(ort_code_name(code), names[static_cast<size_t>(code)]);
}

// What ONNX Runtime itself says about `model`, asked directly.
OrtStatusError ort_verdict(std::span<const std::byte> model) {
  // The API is called here without the component's own wrappers, so the expected code and message
  // do not depend on the code under test.
  const OrtApi* api = OrtGetApiBase()->GetApi(22);
  OrtEnv* env = nullptr;
  EXPECT_EQ(api->CreateEnv(ORT_LOGGING_LEVEL_FATAL, "verdict", &env), nullptr);
  OrtSessionOptions* options = nullptr;
  EXPECT_EQ(api->CreateSessionOptions(&options), nullptr);
  OrtSession* session = nullptr;
  OrtStatus* st = api->CreateSessionFromArray(env, model.data(), model.size(), options, &session);
  // Code 0 with an empty message stands for a model that was accepted.
  OrtStatusError verdict{0, ""};
  if (st) {
    verdict = {static_cast<int>(api->GetErrorCode(st)), api->GetErrorMessage(st)};
    api->ReleaseStatus(st);
  }
  if (session) api->ReleaseSession(session);
  api->ReleaseSessionOptions(options);
  api->ReleaseEnv(env);
  return verdict;
}

TEST(AecInit, GarbageModelBytesLogTheNestedOrtError) {
  const std::string_view garbage = "this is not an ONNX model, just some bytes";
  const auto verdict = ort_verdict(bytes_of(garbage));
  // If ONNX Runtime accepted these bytes there would be no error to compare with, so the test
  // stops here.
  ASSERT_NE(verdict.code, 0);
  // The bad bytes go into each stage in turn: once the first creation fails, and once the second
  // fails with a working stage 1 already made.
  for (bool garbage_first : {true, false}) {
    log::Capture logs;
    const AecModels models = garbage_first
                                 ? AecModels{bytes_of(garbage), embedded_aec_models().stage2}
                                 : AecModels{embedded_aec_models().stage1, bytes_of(garbage)};
    EXPECT_FALSE(new_dtln_echo_canceller(models));
    // One failed construction has to log exactly one event, whichever stage caused it.
    ASSERT_EQ(logs.count("aec_init_failed"), 1u);
    auto event = *logs.find("aec_init_failed");
    EXPECT_EQ(event.level, log::Level::Warn);
    EXPECT_EQ(event.target, "audio_actual::capture::stream");
    // The expected text is built from the direct verdict and not written out, so the wording of
    // ONNX Runtime's message can differ without breaking the test.
    EXPECT_EQ(event.field("error.message"),
              "BrnwOnnxError(Ort(Error { code: " + ort_code_name(verdict.code) +
                  ", msg: " + dbg::quoted(verdict.message) + " }))");
  }
}

TEST(AecInit, RenamedOutputsAreAcceptedAndFailTheFirstHop) {
  // Stage 2 is a working model in both rows, so the failure can only come from the names in stage
  // 1.
  const auto stage2 = read_fixture("passthrough_stage2.onnx");
  struct Row {
    const char* stage1;
    const char* missing;
  };
  // The first row lacks the main output and the second the state output, which covers both lookups
  // in run_stage; "Identity" is looked up first.
  for (auto [fixture, missing] :
       {Row{"renamed_stage1.onnx", "Identity"}, Row{"renamed_state_stage1.onnx", "Identity_1"}}) {
    const auto stage1 = read_fixture(fixture);
    auto canceller = build_dtln_echo_canceller({stage1, stage2});
    // Building must succeed, because the names are not compared until a hop has run.
    ASSERT_TRUE(canceller) << debug_text(canceller.error());
    std::vector<float> block(1'920, 0.1f);
    // The second pass shows that a failed call leaves the canceller able to run again and report
    // the same error.
    for (int i = 0; i < 2; ++i) {
      auto out = canceller->cancel(block, block);
      ASSERT_FALSE(out);
      EXPECT_EQ(debug_text(out.error()), "MissingOutput(\"" + std::string(missing) + "\")");
    }
  }
}

}  // namespace
}  // namespace velmor::aec
