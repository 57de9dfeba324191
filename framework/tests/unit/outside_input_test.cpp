// What reaches the framework from outside (its files, a second start, the
// update server, pages) is read within bounds: a value nested tens of
// thousands deep, a pipe, a device or a huge file is refused with a log line,
// and the program goes on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "framework/page_message.hpp"
#include "framework/plugins/single_instance.hpp"
#include "framework/plugins/updater.hpp"
#include "framework/plugins/window_state.hpp"
#include "installation.hpp"
#include "minisign_signer.hpp"
#include "test_server.hpp"
#include "util/log.hpp"
#include "util/testing/hostile_input.hpp"

namespace velmor::framework {
namespace {

namespace fs = std::filesystem;
using test_support::BadFile;
using test_support::deeply_nested_member;
using velmor::testing::TempDir;
using velmor::testing::TestServer;

// The table hands each reader its own kind of input, and the loop asks only that some refusal
// comes back. The two checks after it pin an exact text and a log line.
TEST(OutsideJson, EveryReaderRefusesAValueNestedTensOfThousandsDeep) {
  // Stands before the readers run, so that it holds the window-state line counted at the end.
  log::Capture logs;
  struct Case {
    std::string reader;
    std::function<std::string()> read;  // the refusal's text, empty when read
  };
  const Case cases[] = {
      {"window state",
       [] {
         // This reader gives back no error, only a collection without entries, so the case has to
         // make up a text of its own for a refusal.
         auto states = parse_window_states(deeply_nested_member("main"));
         return states.empty() ? std::string("nothing restored") : std::string();
       }},
      {"second start",
       [] {
         auto message = decode_instance_message(deeply_nested_member("arguments"));
         return message ? std::string() : message.error().text;
       }},
      {"second start, deep inside its arguments",
       [] {
         // The brackets balance, so the text is well-formed JSON about 60,002 levels deep: the
         // object, the arguments array and 60,000 arrays inside it.
         auto message =
             decode_instance_message(R"({"arguments":[)" + std::string(60000, '[') +
                                     std::string(60000, ']') + R"(],"working_folder":"/"})");
         return message ? std::string() : message.error().text;
       }},
      {"page call",
       [] {
         auto arguments = read_call_arguments("j" + deeply_nested_member("payload"));
         return arguments ? std::string() : arguments.error().text;
       }},
      {"page call's command name",
       [] {
         // Key and id are good here and only the line of the command name is bad, so the envelope
         // itself has to open.
         const std::string message = "key\n1\n" + std::string(4000, '[') + "\nj{}";
         auto envelope = open_call_envelope(message, "key");
         // An envelope that does not open gives the empty answer too, and so fails the case just
         // as a command that was read would.
         return envelope && !envelope->command ? envelope->command.error().text : std::string();
       }},
  };
  for (const auto& c : cases) EXPECT_NE(c.read(), "") << c.reader;
  // The loop would take any refusal; this one must come from the depth limit.
  EXPECT_EQ(read_call_arguments("j" + deeply_nested_member("payload")).error().text,
            "they are nested deeper than 128 levels");
  EXPECT_EQ(logs.count("window state not read, windows open at their default places"), 1u);
}

TEST(OutsideJson, AnUpdateServerCannotCrashTheProgramWithADeepManifest) {
  // The port is not known beforehand, so the address below asks the server for it.
  auto server = TestServer::start_https({"localhost"}, 0);
  ASSERT_TRUE(server) << server.error().text;
  TempDir dir;
  // The unnamed stream closes at the end of the statement, so the certificate is complete on disk
  // before the updater is given its path.
  std::ofstream(dir / "ca.pem") << (*server)->certificate_pem();
  const std::string path = "/desktop/update/linux/x86_64/0.7.5";
  (*server)->serve(path, {"application/json", deeply_nested_member("notes"), 200});

  velmor::testing::MinisignKeyPair key;
  UpdaterConfig config;
  config.public_key = key.public_key_base64();
  config.current_version = "0.7.5";
  config.install_dir = dir / "install";
  fs::create_directories(config.install_dir);
  velmor::testing::mark_installation(config.install_dir);
  config.program_name = "velmor";
  config.download_dir = dir / "data";
  config.extra_ca_file = (dir / "ca.pem").string();
  auto updater = make_curl_updater(config)->build(
      {"https://localhost:" + std::to_string((*server)->port()) + path});
  ASSERT_TRUE(updater) << updater.error().text;
  auto found = (*updater)->check();
  // A failed connection would end the check as well, so the text looked for next is what proves
  // that the manifest was fetched and refused for its depth.
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().text.find("nested deeper than"), std::string::npos) << found.error().text;
}

// The window state is read at every start, before any window shows.
class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = ::getenv("XDG_CONFIG_HOME");
    // Copied into a string, because the pointer from getenv need not stay good after the setenv
    // that follows.
    if (old) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    // The optional tells a variable that was unset from one that was set but empty, so each is put
    // back as it was.
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  // The folder is the identifier and the name is the plugin argument that restored() uses. Change
  // them together, or the tests plant a file that nobody reads.
  fs::path file() const { return dir_ / "app.velmor.test" / ".window-state.json"; }

  // What a start restores from the file as it is.
  WindowStates restored() {
    // Each call makes a new plugin and a new app, so no state from an earlier read can pass for a
    // fresh one. The test keeps its own pointer to ask for the states after setup.
    auto plugin = std::make_shared<WindowStatePlugin>([](const std::string&) { return true; },
                                                      ".window-state.json");
    Builder builder;
    builder.plugin(plugin);
    Context context;
    context.identifier = "app.velmor.test";
    App app = std::move(builder).build_headless(std::move(context));
    auto handle = app.handle();
    EXPECT_TRUE(plugin->setup(handle));
    return plugin->states();
  }

  TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(WindowStateFile, AFileThatIsNoSmallRegularFileIsNoSavedState) {
  for (BadFile kind : test_support::kBadFiles) {
    log::Capture logs;
    fs::remove(file());
    test_support::plant(kind, file());
    // A peak never falls, so it is taken anew in each round and only the growth is bounded, here
    // by 256u << 20, or 268,435,456 bytes.
    const size_t peak_before = test_support::peak_resident_bytes();
    EXPECT_TRUE(restored().empty()) << name_of(kind);
    EXPECT_LT(test_support::peak_resident_bytes(), peak_before + (256u << 20)) << name_of(kind);
    auto logged = logs.find("window state not read, windows open at their default places");
    ASSERT_TRUE(logged) << name_of(kind);
    EXPECT_EQ(logged->field("path"), file().string());
  }
  // A good file next to them is still read.
  fs::remove(file());
  std::ofstream(file()) << serialize_window_states({{"main", {1, 2, 300, 400, false}}});
  EXPECT_EQ(restored(), (WindowStates{{"main", {1, 2, 300, 400, false}}}));
}

// A file of 95,000 keys under the size limit delayed the window 10 s while
// the ordered object looked for each key among those before it.
TEST_F(WindowStateFile, AWideFileIsReadInWellUnderASecond) {
  std::string text = test_support::wide_object(95000);
  // Takes off the closing brace so that one more member fits in; of the two braces at the end of
  // the added text, the first closes "main" and the second the whole object.
  text.pop_back();
  text += R"(,"main":{"x":1,"y":2,"width":300,"height":400,"maximized":false}})";
  // A file over the limit would be refused unread, and the time measured below would prove
  // nothing.
  ASSERT_LT(text.size(), 1024u * 1024);
  fs::create_directories(file().parent_path());
  std::ofstream(file()) << text;
  WindowStates states;
  const auto spent = test_support::thread_cpu_time([&] { states = restored(); });
  // Shows that the file was truly read, since a quick refusal would also pass the time check. The
  // wide keys themselves restore no window.
  EXPECT_EQ(states, (WindowStates{{"main", {1, 2, 300, 400, false}}}));
  EXPECT_LT(spent, test_support::time_bound(std::chrono::seconds(1)));
}

}  // namespace
}  // namespace velmor::framework
