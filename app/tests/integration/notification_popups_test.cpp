// The pop-ups as the application has them after its setup step, on the test
// display: a click reaches the application's answer handler, and the start
// of a recording closes every pop-up without an answer.
#include <gtest/gtest.h>

#include "answer_recorder.hpp"
#include "app/cards/notification_answers.hpp"
#include "app/recording.hpp"
#include "app/state.hpp"
#include "support/eventually.hpp"
#include "util/log.hpp"
#include "x11_screen.hpp"

namespace velmor::app {
namespace {

using audio::testing::eventually;
using notification::testing::ScreenWindow;
using notification::testing::TestScreen;

// The number goes into both the key and the context, so cards with different numbers stay apart:
// card(1) has the key "velmor-card-1", which the test looks for in the log.
notification::Notification card(int number) {
  notification::Notification n;
  n.key = "velmor-card-" + std::to_string(number);
  n.title = "Meeting started";
  n.body = "Take notes from your mic and the call?";
  n.primary_label = "Take notes";
  n.context = notification::NotificationContext::plain_text("card " + std::to_string(number));
  return n;
}

size_t answers_logged(const log::Capture& logs) {
  return logs.count("notification_answer");
}

TEST(NotificationPopups, AnswersReachTheApplicationAndARecordingStartClosesThemAll) {
  TestScreen screen;
  ASSERT_TRUE(screen.connected()) << "needs the test display (scripts/test-env)";
  screen.move_pointer(10, 10);
  // Locals are destroyed in reverse order, so this and the log capture outlive the app built
  // below.
  notification::testing::EmptyAnswerSlotsAfterwards empty_slots;
  log::Capture logs;
  framework::Builder builder;
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<RecordingNeighbours>());
  framework::Context context;
  context.identifier = "app.velmor.test";
  framework::App app = std::move(builder).build_headless(std::move(context));
  // The builder gets no setup hook here, so the handler is connected by hand, before the first
  // card is shown.
  connect_notifications(app.handle());

  notification::spawn_notification_worker(card(1), false);
  std::vector<ScreenWindow> shown;
  // Each poll overwrites the list, so after the wait it holds the one window that ended it.
  ASSERT_TRUE(eventually([&] { return (shown = screen.windows()).size() == 1; }));
  // The offsets count from the pop-up's own corner: a window at (1000, 40) is clicked at (1304,
  // 72).
  screen.click(shown[0].rect.x + 304, shown[0].rect.y + 32);
  ASSERT_TRUE(eventually([&] { return answers_logged(logs) == 1; }));
  auto answer = logs.find("notification_answer");
  EXPECT_EQ(answer->field("key"), "velmor-card-1");
  EXPECT_EQ(answer->field("answer"), "0");
  // The handler took the card's kept context.
  EXPECT_EQ(notification::take_pending_notification("velmor-card-1").context, std::nullopt);

  notification::spawn_notification_worker(card(2), false);
  notification::spawn_notification_worker(card(3), false);
  // Both pop-ups must be up first, or the later wait for an empty screen could pass before they
  // appear.
  ASSERT_TRUE(eventually([&] { return screen.windows().size() == 2; }));
  *app.handle().state<AppState>().pending_card.lock() = PromptCard{};
  clear_pending_card(app.handle());
  EXPECT_TRUE(eventually([&] { return screen.windows().empty(); }));
  // The one answer is still the click on card 1; closing cards 2 and 3 added none.
  EXPECT_EQ(answers_logged(logs), 1u);
  EXPECT_FALSE(app.handle().state<AppState>().pending_card.lock()->has_value());
}

}  // namespace
}  // namespace velmor::app
