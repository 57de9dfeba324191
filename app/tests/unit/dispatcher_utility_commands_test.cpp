/*
 * Sends utility commands by name through the dispatcher and compares the outcome flag and the
 * value that comes back. One table covers commands with a fixed answer or a fixed refusal,
 * including two calls whose arguments cannot be decoded. The remaining tests point XDG_CONFIG_HOME
 * at a temporary place and put a recording launcher in force, so the recordings folder is really
 * made on disk while the request to open it can be read back from the launcher.
 */
#include "app/commands/utility_commands.hpp"
#include "app/os.hpp"
#include "dispatcher_support.hpp"
#include "unit/test_support.hpp"

#include <gmock/gmock.h>
#include "unit/fake_shell_launcher.hpp"
#include <gtest/gtest.h>

#include <mutex>

namespace velmor::app::commands {
namespace {

using ::testing::HasSubstr;

using app::testing::RecordingLauncher;

class UtilityCommands : public testing::DispatcherFixture {
 protected:
  void SetUp() override {
    registry = std::make_shared<CommandRegistry>();
    register_utility_commands(*registry);
  }
  testing::Answer run(const std::string& command, Json payload = Json::object()) {
    return answer_of(app.handle(), registry, command, std::move(payload));
  }

  framework::App app = make_app();
  std::shared_ptr<CommandRegistry> registry;
};

TEST_F(UtilityCommands, FixedAnswers) {
  struct Case {
    std::string command;
    Json payload;
    bool ok;
    // Holds the result when ok is true and the error text when it is false, because both come back
    // in the answer's value.
    Json answer;
  };
  const std::vector<Case> cases = {
      {"app_info", Json::object(), true, Json::parse(R"({"version":"0.7.5","os":"linux"})")},
      {"app_open_focus_settings", Json::object(), true, nullptr},
      {"app_focus_on", Json::object(), true, false},
      {"dev_log", Json{{"message", "m"}}, true, nullptr},
      {"dev_simulate", Json{{"event", "mic_started"}}, true, nullptr},
      {"dev_deeplink", Json{{"url", "velmor://auth?code=1"}}, true, nullptr},
      {"dev_card_answer", Json{{"id", 3}, {"answer", "start"}}, false, "debug builds only"},
      {"dev_state", Json::object(), false, "debug builds only"},
      {"dev_snapshot", Json{{"name", "s"}}, false, "debug builds on macOS only"},
      // Arguments are decoded first: a bad one fails before the fixed answer.
      {"dev_card_answer", Json{{"id", -1}, {"answer", "start"}}, false,
       "invalid args `id` for command `dev_card_answer`: invalid value: integer `-1`, expected "
       "u64"},
      {"dev_log", Json::object(), false,
       "invalid args `message` for command `dev_log`: command dev_log missing required key "
       "message"},
  };
  for (const auto& c : cases) {
    auto a = run(c.command, c.payload);
    // The command name is printed on a mismatch, since the cases share these two lines.
    EXPECT_EQ(a.ok, c.ok) << c.command;
    EXPECT_EQ(a.value, c.answer) << c.command;
  }
}

TEST_F(UtilityCommands, OpenBackupsCreatesAndOpensTheRecordingsFolder) {
  app::testing::TempDir dir;
  app::testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  auto launcher = std::make_shared<RecordingLauncher>();
  ScopedShellLauncher scoped(launcher);

  const auto recordings = dir.path() / "app.velmor.test" / "recordings";
  EXPECT_TRUE(run("app_open_backups").ok);
  EXPECT_TRUE(std::filesystem::is_directory(recordings));
  EXPECT_TRUE(run("app_open_backups").ok);  // the same folder again
  // The launcher's own mutex guards targets, so it is held while they are read.
  std::lock_guard g(launcher->m);
  // The parentheses build two copies of the one path, one for each call; the second call must open
  // the folder even though it exists already.
  EXPECT_EQ(launcher->targets, std::vector<std::string>(2, recordings.string()));
}

TEST_F(UtilityCommands, OpenBackupsReportsAFolderThatCannotBeMade) {
  app::testing::TempDir dir;
  app::testing::write_file(dir.path() / "file", "x");
  // The config home is a regular file here, so no directory can be made beneath it and the command
  // has to fail.
  app::testing::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "file").string());
  auto launcher = std::make_shared<RecordingLauncher>();
  ScopedShellLauncher scoped(launcher);

  auto a = run("app_open_backups");
  EXPECT_FALSE(a.ok);
  EXPECT_THAT(a.value.get<std::string>(), HasSubstr("(os error "));
  // A folder that could not be made must not be handed to the launcher.
  EXPECT_TRUE(launcher->targets.empty());
}

}  // namespace
}  // namespace velmor::app::commands
