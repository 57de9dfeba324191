// What the pop-ups cost. Painting one pop-up (compact with a countdown, and
// expanded) into its off-screen picture; and, on a display ($DISPLAY, e.g.
// under scripts/test-env), how much of one core the notification UI thread
// uses while five pop-ups are shown and the pointer does not move.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "notification-windows/notification_thread.hpp"
#include "paint.hpp"

namespace velmor::bench {
namespace {

using namespace std::chrono_literals;
using namespace velmor::notification;

NotificationWindow sample_window(bool expanded) {
  NotificationWindow w;
  w.request.title = "Weekly sync starts in 1 min";
  w.request.body = "Join on Zoom. Notes auto-start.";
  w.request.primary_label = "Join";
  w.request.timeout = 60s;
  w.request.secondary = SecondaryAction{std::nullopt, "Review last week's action items", "Prepare"};
  w.request.details =
      EventDetails{"Weekly sync", std::string("Europe/Paris"), std::string("Room 4")};
  w.request.lines = std::vector<NotificationLine>{{"Bring the Q3 numbers", std::string("Prep"), 0}};
  w.request.start_time = 1'767'225'660;
  std::string rgba(32 * 32 * 4, '\x80');
  w.icon = icon_from_rgba(32, 32, rgba);
  w.countdown = Countdown{Instant{}, 60s, 60s};
  w.expanded = expanded;
  w.layout = expanded ? expanded_layout() : compact_layout(w.request);
  return w;
}

// One paint as the UI thread does it: the view at this instant, drawn into
// the window's off-screen picture.
void BM_PaintPopup(benchmark::State& state) {
  const NotificationWindow w = sample_window(state.range(0) != 0);
  cairo_surface_t* picture =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, w.layout.width, w.layout.height);
  Instant now{};
  for (auto _ : state) {
    now += 50ms;
    const PaintView view = paint_view(w, now, 1'767'225'600, 96);
    cairo_t* cr = cairo_create(picture);
    paint_notification(cr, view, &*w.icon);
    cairo_destroy(cr);
    cairo_surface_flush(picture);
  }
  cairo_surface_destroy(picture);
  state.SetLabel(state.range(0) ? "expanded" : "compact");
}

// The kernel's count of nanoseconds a thread of this process ran, by name.
std::optional<uint64_t> thread_cpu_ns(const std::string& name) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return std::nullopt;
  std::optional<uint64_t> out;
  while (dirent* entry = readdir(dir)) {
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != name) continue;
    uint64_t ns = 0;
    if (std::ifstream(task + "/schedstat") >> ns) out = ns;
  }
  closedir(dir);
  return out;
}

// Five pop-ups, `timeout` each (none: no countdown), measured over `span`.
std::optional<double> ui_thread_share(std::optional<Duration> timeout, Duration span) {
  for (int i = 0; i < 5; ++i) {
    NotificationRequest r;
    r.key = "bench-" + std::to_string(i);
    r.title = "Meeting " + std::to_string(i + 1) + " started";
    r.body = "Take notes from your mic and the call?";
    r.primary_label = "Take notes";
    r.timeout = timeout;
    post_to_notification_thread(std::move(r));
  }
  std::this_thread::sleep_for(1s);  // shown and drawn once
  // The kernel keeps 15 bytes of the thread's name.
  const auto before = thread_cpu_ns("notification-wi");
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  const auto after = thread_cpu_ns("notification-wi");
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  post_to_notification_thread(std::nullopt);
  if (!before || !after) return std::nullopt;
  return static_cast<double>(*after - *before) / 1e9 / wall * 100.0;
}

}  // namespace
}  // namespace velmor::bench

int main(int argc, char** argv) {
  using namespace velmor::bench;
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_PaintPopup", BM_PaintPopup)
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (!std::getenv("DISPLAY")) {
    std::printf("\nno DISPLAY: the UI thread's share is measured only on a display\n");
    return 0;
  }
  const auto counting = ui_thread_share(60s, 10s);
  const auto still = ui_thread_share(std::nullopt, 10s);
  if (!counting || !still) {
    std::printf("\nthe UI thread could not be found in /proc/self/task\n");
    return 1;
  }
  std::printf("\nUI thread, 5 pop-ups shown, pointer still (target <= 1 %% of one core):\n");
  std::printf("  60 s countdowns running: %.3f %%\n", *counting);
  std::printf("  no countdown:            %.3f %%\n", *still);
  return 0;
}
