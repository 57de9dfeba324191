// The tray's cost: one refresh_tray when nothing changed (menu model, picture
// choice and title built, handed to the tray, which finds nothing new), and
// the refresher thread's share of a core while nothing records.
//
// With a display (scripts/test-env run -- build/bench/tray_bench) the real
// StatusNotifier tray is measured; without one, a tray that only compares.
#include <benchmark/benchmark.h>
#include <time.h>

#include <thread>

#include "app/agenda_state.hpp"
#include "app/notes_ready.hpp"
#include "app/recording.hpp"
#include "app/state.hpp"
#include "app/tray/tray.hpp"
#include "framework/plugins/tray.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velmor;

// Keeps what it was given and reports whether anything differed, as the
// real tray does before it touches the toolkit.
class ComparingIcon final : public framework::TrayIcon {
 public:
  void set_visible(bool v) override { changed_ += std::exchange(visible_, v) != v; }
  void set_menu(framework::TrayMenu m) override { changed_ += !(menu_ == m) && (menu_ = m, true); }
  void set_picture(framework::TrayPicture p) override {
    changed_ += !(picture_ == p) && (picture_ = p, true);
  }
  void set_title(std::string t) override { changed_ += !(title_ == t) && (title_ = t, true); }
  int changed_ = 0;

 private:
  bool visible_ = true;
  framework::TrayMenu menu_;
  framework::TrayPicture picture_;
  std::string title_;
};

class ComparingTray final : public framework::TrayPlugin {
 public:
  Result<std::shared_ptr<framework::TrayIcon>> create(framework::AppHandle,
                                                      framework::TrayOptions o) override {
    icon_ = std::make_shared<ComparingIcon>();
    icon_->set_menu(o.menu);
    icon_->set_picture(o.picture);
    return std::shared_ptr<framework::TrayIcon>(icon_);
  }
  std::shared_ptr<framework::TrayIcon> tray_by_id(const std::string&) const override {
    return icon_;
  }
  std::shared_ptr<ComparingIcon> icon_;
};

framework::App make_app() {
  framework::Builder builder;
  const bool display = std::getenv("DISPLAY") != nullptr;
  if (display) {
    builder.plugin(framework::make_appindicator_tray(std::filesystem::temp_directory_path() /
                                                     "velmor-tray-bench"));
  } else {
    builder.plugin(std::make_shared<ComparingTray>());
  }
  builder.manage(std::make_shared<app::AppState>());
  builder.manage(std::make_shared<app::NotesReady>());
  builder.manage(std::make_shared<app::AgendaState>());
  builder.manage(std::make_shared<app::RecordingNeighbours>());
  framework::Context context;
  context.identifier = "app.velmor.bench";
  if (display) {
    auto app = std::move(builder).build(std::move(context));
    if (app) return std::move(*app);
  }
  return std::move(builder).build_headless(std::move(context));
}

// An idle program with a ready note and three agenda events today.
void fill(const framework::AppHandle& app) {
  app.state<app::AppState>().settings.lock()->lang = "en";
  *app.state<app::NotesReady>().ready_note.lock() = app::ReadyNote{"Quarterly planning", "/n/1"};
  auto agenda = app.state<app::AgendaState>().agenda.lock();
  agenda->calendars = 2;
  for (int i = 0; i < 5; ++i) {
    app::Event e;
    e.id = "event-" + std::to_string(i);
    e.name = "Design review with the platform team " + std::to_string(i);
    e.start = std::chrono::system_clock::now() + std::chrono::hours(2 + i);
    e.end = e.start + 30min;
    agenda->events.push_back(e);
  }
}

void BM_RefreshTrayWhenNothingChanged(benchmark::State& state) {
  framework::App app = make_app();
  fill(app.handle());
  if (!app::tray::install_tray(app.handle())) {
    state.SkipWithError("no tray");
    return;
  }
  app::tray::refresh_tray(app.handle());
  for (auto _ : state) app::tray::refresh_tray(app.handle());
}
BENCHMARK(BM_RefreshTrayWhenNothingChanged)->Unit(benchmark::kMicrosecond);

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The process does nothing but run the refresher (and the idle runtime
// threads) for 30 s of wall time; its CPU time over that span is the
// refresher's share at most.
void BM_RefresherIdleShareOfACore(benchmark::State& state) {
  framework::App app = make_app();
  fill(app.handle());
  if (!app::tray::install_tray(app.handle())) {
    state.SkipWithError("no tray");
    return;
  }
  const auto span = std::chrono::seconds(state.range(0));
  double share = 0;
  for (auto _ : state) {
    const double cpu_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    share = 100.0 * cpu / wall;
    state.SetIterationTime(wall);
  }
  state.counters["core_percent"] = share;
  state.counters["ticks"] = app.handle().state<app::tray::TrayRefresher>().ticks();
}
BENCHMARK(BM_RefresherIdleShareOfACore)
    ->Arg(30)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
