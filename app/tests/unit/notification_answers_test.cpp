// The setup step that connects the pop-ups to the application: each of the
// five answer slots calls the answer handler with its own code.
#include "app/cards/notification_answers.hpp"

#include <gtest/gtest.h>

#include "answer_recorder.hpp"
#include "app/recording.hpp"
#include "util/log.hpp"

namespace velmor::app {
namespace {

TEST(NotificationAnswers, EachSlotAnswersWithItsOwnCode) {
  notification::testing::EmptyAnswerSlotsAfterwards empty_slots;
  log::Capture logs;
  {
    framework::Builder builder;
    builder.manage(std::make_shared<RecordingNeighbours>());
    framework::Context context;
    context.identifier = "app.velmor.test";
    framework::App app = std::move(builder).build_headless(std::move(context));
    connect_notifications(app.handle());
    EXPECT_TRUE(app.handle().state<RecordingNeighbours>().parts().close_popups);

    notification::invoke_primary("velmor-card-1");
    notification::invoke_body("velmor-card-2");
    notification::invoke_closed("velmor-card-3");
    notification::invoke_timeout("velmor-card-4");
    notification::invoke_secondary("velmor-card-5");
  }
  // The application is gone; a late answer is still handled without it.
  notification::invoke_primary("velmor-card-6");

  std::vector<std::string> answers;
  for (const auto& e : logs.events()) {
    if (e.message == "notification_answer")
      answers.push_back(e.field("key") + " " + e.field("answer"));
  }
  EXPECT_EQ(answers,
            (std::vector<std::string>{"velmor-card-1 0", "velmor-card-2 1", "velmor-card-3 2",
                                      "velmor-card-4 3", "velmor-card-5 4", "velmor-card-6 0"}));
}

}  // namespace
}  // namespace velmor::app
