// How long the event loop stands still while a page's call is read and
// answered: the launch screen in the program's main window (a real WebKitGTK
// page) calls the program's own commands with arguments of awkward
// shapes just under 1 MiB, and agent_skills_list reads, and
// agent_skills_install and agent_skills_remove edit, a 7 MB agent
// configuration. Each benchmark reports the loop's longest gap
// ("loop_gap_ms", the mean per call as its time) against the goal of 100 ms.
//
// Needs a display: run it in the test environment, e.g.
//   export VELMOR_TEST_ENV_DIR=/tmp/velmor-bench && scripts/test-env start
//   source /tmp/velmor-bench/env && build/bench/page_call_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/application.hpp"
#include "app/context/app_context.hpp"
#include "app/context/window_icon.hpp"
#include "framework/app.hpp"
#include "framework/event_loop.hpp"
#include "framework/page_api.hpp"
#include "framework/window.hpp"
#include "integration/page_call_shapes.hpp"
#include "loop_gaps.hpp"
#include "page_driver.hpp"
#include "unit/large_agent_configuration.hpp"
#include "util/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor;
using framework::Json;

constexpr double kGoalMs = 100;
constexpr std::string_view kDomain = "velmor.localhost";

// The agent configuration's home folder, with the skill installed so the
// list reads Claude Code's configuration. Set before the application starts.
struct AgentHome {
  velmor::testing::TempDir dir;
  const std::string configuration = agent_skills::testing::large_agent_configuration(7'000'000);

  AgentHome() {
    restore();
    ::setenv("HOME", dir.path().c_str(), 1);
  }

  // The skill and the configuration as they were at the start.
  void restore() const {
    const fs::path skill = dir.path() / ".claude" / "skills" / "velmor";
    fs::create_directories(skill);
    std::ofstream(skill / "SKILL.md") << "# velmor\n";
    std::ofstream(dir.path() / ".claude.json", std::ios::trunc) << configuration;
  }
};

// The program as it is assembled, with its main window on the launch
// screen, whose page may call the program's commands.
class Program {
 public:
  static Program& get() {
    static Program program;
    return program;
  }

  // Runs `script` (an async function body that makes one call and returns
  // whether it was answered) and measures the loop meanwhile.
  Result<double> longest_gap_ms(const std::string& script) {
    velmor::testing::LoopGaps gaps;
    gaps.restart();
    auto answered = velmor::testing::eval(*window_, script, std::chrono::seconds(120));
    const auto longest = gaps.longest();
    if (!answered) return fail(answered.error().text);
    if (*answered != Json(true)) return fail("the call was not answered: " + answered->dump());
    return std::chrono::duration<double, std::milli>(longest).count();
  }

  bool ready() const { return window_.has_value(); }
  const std::string& why_not() const { return why_not_; }
  const AgentHome& home() const { return home_; }

 private:
  Program() {
    if (auto why = velmor::testing::integration_skip_reason()) {
      why_not_ = *why;
      return;
    }
    auto icons = app::context::make_embedded_icon_source();
    const auto app_context = app::context::build_app_context(kDomain, *icons);
    framework::Context context = app::framework_context(app_context, kDomain);
    context.ephemeral_web_data = true;
    auto app = app::application_builder().build(std::move(context));
    if (!app) {
      why_not_ = app.error().text;
      return;
    }
    app_.emplace(std::move(*app));
    auto window = framework::WindowBuilder("main", framework::WebviewUrl::local("index.html"))
                      .build(app_->handle());
    if (!window || !velmor::testing::wait_for_page(*window, std::string(framework::kLocalOrigin))) {
      why_not_ = "the page did not load";
      return;
    }
    window_.emplace(*window);
  }

  AgentHome home_;
  std::optional<framework::App> app_;
  std::optional<framework::Window> window_;
  std::string why_not_;
};

// The longest gap of all the calls, the goal, and whether it was kept.
void report(benchmark::State& state, double longest_ms) {
  state.counters["loop_gap_ms"] = longest_ms;
  state.counters["goal_ms"] = kGoalMs;
  state.counters["within_goal"] = longest_ms <= kGoalMs ? 1 : 0;
}

// Makes the call of `script` once per iteration, after `before` (not
// measured) where given.
void measure(benchmark::State& state, const std::string& script,
             const std::function<void()>& before = {}) {
  Program& program = Program::get();
  if (!program.ready()) {
    state.SkipWithError(program.why_not().c_str());
    return;
  }
  double longest = 0;
  for (auto _ : state) {
    if (before) before();
    auto gap = program.longest_gap_ms(script);
    if (!gap) {
      state.SkipWithError(gap.error().text.c_str());
      return;
    }
    longest = std::max(longest, *gap);
    state.SetIterationTime(*gap / 1000);
  }
  report(state, longest);
}

void BM_PageCallShape(benchmark::State& state, app::testing::PageCallShape shape,
                      app::testing::PageCallUse use) {
  measure(state, app::testing::page_call_script(shape, use));
}

// The page listens to the event it emits with the shape as its payload.
void BM_EventToListeningPage(benchmark::State& state, app::testing::PageCallShape shape) {
  measure(state, app::testing::listening_page_script(shape));
}

// 200 calls of 1 MiB at once: each alone is within the goal.
void BM_BurstOfLargeCalls(benchmark::State& state) {
  measure(state, app::testing::burst_script(200));
}

void register_event_and_burst_rows() {
  for (const auto& shape : app::testing::kPageCallShapes) {
    benchmark::RegisterBenchmark((std::string("BM_EventToListeningPage/") + shape.name).c_str(),
                                 BM_EventToListeningPage, shape)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  }
  benchmark::RegisterBenchmark("BM_BurstOfLargeCalls/200x1MiB", BM_BurstOfLargeCalls)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
}

void BM_AgentSkillsList7MB(benchmark::State& state) {
  measure(state,
          "const list = await window.__VELMOR__.invoke('agent_skills_list', {});\n"
          "return list.length === 4 && list[0].installed === true;");
}

// An install into, and a removal from, the 7 MB configuration: each call
// starts from the configuration as it was, which is restored for the rows
// after them.
void BM_AgentSkillsInstall7MB(benchmark::State& state) {
  const AgentHome& home = Program::get().home();
  measure(state,
          "const status = await window.__VELMOR__.invoke('agent_skills_install', {agent: "
          "'claude_code', mcpUrl: 'https://app.velmor.example/mcp/me', apiKey: 'velmor_Abc123', "
          "files: [{path: 'SKILL.md', content: '# velmor\\n'}]});\n"
          "return status.installed === true;",
          [&] { home.restore(); });
  home.restore();
}

void BM_AgentSkillsRemove7MB(benchmark::State& state) {
  const AgentHome& home = Program::get().home();
  measure(state,
          "const status = await window.__VELMOR__.invoke('agent_skills_remove', "
          "{agent: 'claude_code'});\n"
          "return status.installed === false;",
          [&] { home.restore(); });
  home.restore();
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& use : app::testing::kPageCallUses) {
    for (const auto& shape : app::testing::kPageCallShapes) {
      benchmark::RegisterBenchmark(
          (std::string("BM_PageCallShape/") + use.command + "/" + shape.name).c_str(),
          BM_PageCallShape, shape, use)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(5);
    }
  }
  register_event_and_burst_rows();
  benchmark::RegisterBenchmark("BM_AgentSkillsList7MB", BM_AgentSkillsList7MB)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  using Row = void (*)(benchmark::State&);
  for (auto [name, row] :
       {std::pair<const char*, Row>{"BM_AgentSkillsInstall7MB", BM_AgentSkillsInstall7MB},
        std::pair<const char*, Row>{"BM_AgentSkillsRemove7MB", BM_AgentSkillsRemove7MB}}) {
    benchmark::RegisterBenchmark(name, row)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
