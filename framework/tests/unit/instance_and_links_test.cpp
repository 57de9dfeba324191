// The single instance over its socket, and the desktop registration of the
// program's URL scheme.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "framework/event_loop.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/single_instance.hpp"
#include "test_server.hpp"
#include "util/testing/eventually.hpp"
#include "util/testing/hostile_input.hpp"

namespace velmor::framework {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Claim = SingleInstancePlugin::Claim;

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Delivered {
  std::vector<std::string> arguments;
  std::string working_folder;
};

// Each test gets its own socket folder, so instances of different tests never meet. start_first()
// leaves a first instance running in this process, and second_start() plays the later process by
// claiming the same folder.
class SingleInstance : public ::testing::Test {
 protected:
  fs::path folder() const { return folder_; }

  // The first instance, running: its handler records what it is handed.
  void start_first() {
    first_ = make_unix_socket_instance(
        folder(), [this](AppHandle, std::vector<std::string> args, std::string cwd) {
          delivered_.push_back({std::move(args), std::move(cwd)});
        });
    // The claim comes before the application is built, since only the instance that gets
    // Claim::First goes on to run one.
    auto claim = first_->claim({"velmor"}, "/");
    ASSERT_TRUE(claim) << claim.error().text;
    ASSERT_EQ(*claim, Claim::First);
    Builder builder;
    builder.plugin(first_);
    app_.emplace(std::move(builder).build_headless(Context{}));
    auto handle = app_->handle();
    ASSERT_TRUE(first_->setup(handle));
  }

  Result<Claim> second_start(const std::vector<std::string>& args, const std::string& cwd) {
    // The second plugin only claims and is dropped on return, so it is given no handler.
    auto second = make_unix_socket_instance(folder(), nullptr);
    return second->claim(args, cwd);
  }

  velmor::testing::TempDir dir_;
  // Built from dir_, which must stay declared above it. Nothing creates this folder up front: a
  // test either prepares it or leaves that to the claim.
  fs::path folder_ = dir_.path() / "instance";
  // The first instance's handler writes here until the application is gone,
  // also while it ends (it runs what is still queued): declared before it,
  // so it is destroyed after it.
  std::vector<Delivered> delivered_;
  std::shared_ptr<SingleInstancePlugin> first_;
  // Optional, so that a test can end the application early. Declared last, it is also destroyed
  // before the plugin and the list above.
  std::optional<App> app_;
};

TEST_F(SingleInstance, ASecondStartHandsItsArgumentsToTheFirstOnItsMainThread) {
  start_first();
  // The space and the quote must survive the encoding of the message. The last argument is a
  // single byte that no UTF-8 text can contain.
  const std::vector<std::string> args = {"velmor", "velmor://auth?code=a b\"c", "\xff"};
  auto claim = second_start(args, "/home/someone");
  ASSERT_TRUE(claim) << claim.error().text;
  EXPECT_EQ(*claim, Claim::HandedOver);
  // The handler runs from the event loop, so nothing is delivered until the loop is turned here.
  ASSERT_TRUE(run_until([&] { return !delivered_.empty(); }, 2s));
  EXPECT_EQ(delivered_[0].arguments[1], args[1]);
  EXPECT_EQ(delivered_[0].arguments[2], "\xEF\xBF\xBD");  // not UTF-8: replaced, not dropped
  EXPECT_EQ(delivered_[0].working_folder, "/home/someone");
  // Compares all permission bits: the folder must be exactly 0700, with nothing for group or
  // others.
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SingleInstance, ASocketLeftByAKilledInstanceIsReplaced) {
  fs::create_directories(folder());
  // Made private first, or the claim would be refused for the folder's permissions and never get
  // as far as the stale socket.
  fs::permissions(folder(), fs::perms::owner_all);
  // A socket file nobody listens on, as a killed instance leaves it.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder() / "instance.sock").c_str());
    // Binding creates the socket file and closing the descriptor does not remove it. As listen()
    // is never called, a later connect finds the file but is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }
  start_first();
  auto claim = second_start({"velmor"}, "/");
  ASSERT_TRUE(claim) << claim.error().text;
  EXPECT_EQ(*claim, Claim::HandedOver);
}

TEST_F(SingleInstance, AFolderOthersCanEnterIsRefused) {
  fs::create_directories(folder());
  // Mode 0711: others may pass through the folder but neither list nor write it, and that alone
  // must be enough for a refusal.
  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  auto claim = second_start({"velmor"}, "/");
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().text.find("open to other users"), std::string::npos);
}

TEST_F(SingleInstance, AnInstanceThatEndedLeavesThePathToTheNextStart) {
  start_first();
  // The application goes while the plugin still exists, so its exit work has something to act on.
  app_.reset();  // the exit work stops the listener and removes the socket
  first_.reset();
  auto claim = second_start({"velmor"}, "/");
  ASSERT_TRUE(claim) << claim.error().text;
  // With the first instance still running, the same call would give HandedOver, as the other tests
  // show.
  EXPECT_EQ(*claim, Claim::First);
}

// A same-user program that connects and then sends a byte now and then,
// never finishing: the time it may take is the connection's own.
class DribblingPeer {
 public:
  // Connects in the constructor, before the thread starts, so connected_ is settled by the time
  // anyone reads it and the peer already occupies the listener when the test goes on.
  explicit DribblingPeer(const fs::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        // MSG_NOSIGNAL makes a send to a closed connection fail with an error; the default SIGPIPE
        // would end the whole test program. The failure is how the peer learns that it was hung up
        // on.
        if (::send(fd_, "{", 1, MSG_NOSIGNAL) != 1) {
          cut_off_ = true;
          return;
        }
        // At five bytes a second the connection is never idle for long. A timeout restarted by
        // each byte would not fire; only a limit on the connection as a whole cuts this peer off.
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  // The thread is joined before the descriptor is closed, so it can't send on a number that has
  // since been given to another file.
  ~DribblingPeer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  bool connected() const { return connected_; }
  bool cut_off() const { return cut_off_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  // Set by the sending thread and polled by the test's thread, hence atomic.
  std::atomic<bool> cut_off_{false};
  std::jthread thread_;
};

TEST_F(SingleInstance, APeerThatSendsSlowlyHoldsUpNoOtherStartAndIsCutOff) {
  start_first();
  DribblingPeer peer(folder() / "instance.sock");
  ASSERT_TRUE(peer.connected());
  // The peer is still connected and sending. A listener that served one connection to its end
  // before the next would keep this start waiting.
  auto claim = second_start({"velmor", "velmor://auth?code=1"}, "/home/someone");
  ASSERT_TRUE(claim) << claim.error().text;
  EXPECT_EQ(*claim, Claim::HandedOver);
  ASSERT_TRUE(run_until([&] { return !delivered_.empty(); }, 5s));
  EXPECT_EQ(delivered_[0].arguments[1], "velmor://auth?code=1");
  // Its deadline passes while it still sends: the listener hangs up.
  EXPECT_TRUE(test_support::eventually([&] { return peer.cut_off(); }, 20s));
}

TEST_F(SingleInstance, OnlyAPrivateFolderOfThisUserIsUsed) {
  fs::create_directories(dir_.path() / "elsewhere");
  // One way for the folder to be unfit: make builds it at the given path, and refusal is the part
  // of the error text that tells this reason from the others.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string refusal;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"open to everyone",
       [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::all);
       },
       "is open to other users"},
      {"a link to a folder",
       [&](const fs::path& f) { fs::create_directory_symlink(dir_.path() / "elsewhere", f); },
       "is not a folder"},
      {"another user's",
       [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::owner_all);
         // Giving a folder to another owner takes root, hence needs_root. The mode is 0700, so the
         // owner is the only thing wrong with it.
         ASSERT_EQ(::chown(f.c_str(), 4242, 4242), 0);
       },
       "belongs to another user", true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    // c refers to the array element itself, so the pointer difference is its index: the folders
    // are instance-0, instance-1 and instance-2, and no case sees what another left. A loop by
    // value would break this.
    folder_ = dir_.path() / ("instance-" + std::to_string(&c - cases));
    c.make(folder_);
    auto claim = second_start({"velmor"}, "/");
    ASSERT_FALSE(claim) << c.name;
    EXPECT_NE(claim.error().text.find(c.refusal), std::string::npos)
        << c.name << ": " << claim.error().text;
  }
}

TEST_F(SingleInstance, WithoutARuntimeFolderTheFolderIsInTheUsersOwnCache) {
  // Where the shared temporary folder would have it, another user (or, not
  // as root, a folder this user cannot use) came first.
  const std::string id = "app.velmor.test-" + dir_.path().filename().string();
  const fs::path taken =
      fs::temp_directory_path() / (id + "-" + std::to_string(static_cast<unsigned>(::getuid())));
  fs::create_directory(taken);
  // Set separately because the umask trims the mode given by create_directory.
  fs::permissions(taken, fs::perms::all);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(taken.c_str(), 4242, 4242), 0);
  }
  // The taken folder lies outside dir_, which would not clear it away. The destructor also runs
  // when a failed ASSERT leaves the test early.
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove_all(path); }
  } cleanup{taken};

  const fs::path home = dir_.path() / "home";
  fs::create_directory(home);
  // Only HOME is known, so XDG_RUNTIME_DIR counts as unset and the folder has to be derived from
  // the home folder.
  system::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home.string();
    return std::nullopt;
  };
  // Must be set before start_first(), which reads folder() when it creates the plugin. Both starts
  // then meet in the derived folder.
  folder_ = instance_folder(id, env, std::nullopt);
  EXPECT_EQ(folder_, home / ".cache" / id / "instance");
  start_first();
  auto claim = second_start({"velmor"}, "/");
  ASSERT_TRUE(claim) << claim.error().text;
  EXPECT_EQ(*claim, Claim::HandedOver);
  ASSERT_TRUE(run_until([&] { return !delivered_.empty(); }, 5s));

  // With a runtime folder set, that one is used and the id is appended directly, without the
  // "instance" level. Only the path is compared; no instance is started there.
  env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_RUNTIME_DIR") return "/run/user/1000";
    return std::nullopt;
  };
  EXPECT_EQ(instance_folder(id, env, std::nullopt), fs::path("/run/user/1000") / id);
}

TEST(InstanceMessage, OnlyAnObjectWithStringArgumentsAndAFolderIsRead) {
  auto round = decode_instance_message(encode_instance_message({"a", "b c"}, "/x"));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->arguments, (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(round->working_folder, "/x");
  // In turn: no text, an array, an object without fields, arguments that are no array, an argument
  // that is no string, a missing folder, and an object cut off halfway.
  for (std::string bad : {"", "[]", "{}", R"({"arguments":"a","working_folder":"/"})",
                          R"({"arguments":["a",1],"working_folder":"/"})", R"({"arguments":["a"]})",
                          "{\"arguments\":[\"a\"],"}) {
    EXPECT_FALSE(decode_instance_message(bad)) << bad;
  }
}

TEST(DeepLinks, OnlyASingleLinkOfTheSchemeIsALaunchLink) {
  // The environment lookup finds nothing, as this test looks only at arguments and registers
  // nothing.
  auto links = make_xdg_deep_links(
      {"app.velmor.test", "Velmor", {"velmor"}, "/opt/velmor/velmor", [](std::string_view) {
         return std::nullopt;
       }});
  // The first argument is the program's name. The scheme matches in any letter case and the link
  // comes back as typed, while two links at once give none rather than the first.
  const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> cases = {
      {{"velmor", "velmor://auth?code=1"}, "velmor://auth?code=1"},
      {{"velmor", "VELMOR://auth"}, "VELMOR://auth"},
      {{"velmor"}, std::nullopt},
      {{"velmor", "velmor://a", "velmor://b"}, std::nullopt},
      {{"velmor", "https://example.org/"}, std::nullopt},
      {{"velmor", "--flag"}, std::nullopt},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(links->link_in_arguments(args), expected) << args.size();
  }
}

TEST(DeepLinks, RegistrationWritesTheHandlerEntryAndKeepsOtherDefaults) {
  velmor::testing::TempDir dir;
  // The transparent std::less<> lets find() take the string_view as it is, without a std::string
  // made for each lookup.
  std::map<std::string, std::string, std::less<>> vars = {
      {"XDG_DATA_HOME", (dir.path() / "data").string()},
      {"XDG_CONFIG_HOME", (dir.path() / "config").string()}};
  system::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  // Only the config folder is made here. The data folder does not exist yet, so registration has
  // to create it along with "applications".
  fs::create_directories(dir.path() / "config");
  // The list starts with an outdated handler for the scheme, an unrelated default and a second
  // section, to show what is replaced and what is kept. The temporary stream is closed at the end
  // of the statement, so the text is on disk before registration.
  std::ofstream(dir.path() / "config" / "mimeapps.list")
      << "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/velmor=old.desktop\n"
         "\n[Added Associations]\nimage/png=viewer.desktop;\n";
  auto links =
      make_xdg_deep_links({"app.velmor.test", "Velmor", {"velmor"}, "/opt/my velmor/velmor", env});
  ASSERT_TRUE(links->register_schemes());
  const std::string entry =
      read(dir.path() / "data" / "applications" / "app.velmor.test.url-handler.desktop");
  // The program's path has a space in it, so it must be quoted in Exec; %u is where the desktop
  // puts the link.
  EXPECT_NE(entry.find("Exec=\"/opt/my velmor/velmor\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/velmor;\n"), std::string::npos) << entry;
  // The old entry for the scheme is gone and the new one stands right below the section header;
  // the other default and the other section are unchanged.
  EXPECT_EQ(read(dir.path() / "config" / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/velmor=app.velmor.test.url-handler.desktop\n"
            "text/html=browser.desktop\n\n[Added Associations]\nimage/png=viewer.desktop;\n");
  // Registering again (every start) changes nothing.
  ASSERT_TRUE(links->register_schemes());
  EXPECT_EQ(with_scheme_defaults(read(dir.path() / "config" / "mimeapps.list"), {"velmor"},
                                 "app.velmor.test.url-handler.desktop"),
            read(dir.path() / "config" / "mimeapps.list"));
  // An empty list gets the section header as well as the entry.
  EXPECT_EQ(with_scheme_defaults("", {"velmor"}, "h.desktop"),
            "[Default Applications]\nx-scheme-handler/velmor=h.desktop\n");
}

class DeepLinkRegistration : public ::testing::Test {
 protected:
  fs::path mimeapps() const { return dir_.path() / "config" / "mimeapps.list"; }
  // Makes a new plugin on each call, as a new start of the program would. Its lookup reads dir_
  // through this, so it must not be used after the fixture is gone.
  std::shared_ptr<DeepLinkPlugin> links() {
    system::EnvLookup env = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return (dir_.path() / "data").string();
      if (name == "XDG_CONFIG_HOME") return (dir_.path() / "config").string();
      return std::nullopt;
    };
    return make_xdg_deep_links({"app.velmor.test", "Velmor", {"velmor"}, "/opt/velmor", env});
  }
  // Tells whether a file was replaced: one renamed into its place has another inode. stat()
  // follows links, and 0 stands for a file that can't be read.
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  velmor::testing::TempDir dir_;
};

TEST_F(DeepLinkRegistration, AListThatIsNoSmallRegularFileIsNeitherWaitedOnNorReplaced) {
  for (test_support::BadFile kind : test_support::kBadFiles) {
    // Clears away the previous kind; on the first round there is nothing to remove, which is no
    // error.
    fs::remove(mimeapps());
    test_support::plant(kind, mimeapps());
    // symlink_status() looks at the entry itself without following or opening it, so this check
    // can't hang on the file it examines.
    const auto type = fs::symlink_status(mimeapps()).type();
    const size_t peak_before = test_support::peak_resident_bytes();
    auto registered = links()->register_schemes();
    ASSERT_FALSE(registered) << name_of(kind);
    EXPECT_NE(registered.error().text.find("was left alone"), std::string::npos)
        << registered.error().text;
    // The peak never falls, so it may only have grown by less than 256 MiB (256 << 20 bytes).
    // Reading a huge file into memory would show here even if it was freed again.
    EXPECT_LT(test_support::peak_resident_bytes(), peak_before + (256u << 20)) << name_of(kind);
    // A list written over the planted file would turn it into a regular file.
    EXPECT_EQ(fs::symlink_status(mimeapps()).type(), type) << name_of(kind);
  }
}

TEST_F(DeepLinkRegistration, AListKeptAsALinkIsWrittenWhereItPointsAndOnlyWhenItMustChange) {
  const fs::path kept = dir_.path() / "dotfiles" / "mimeapps.list";
  fs::create_directories(kept.parent_path());
  std::ofstream(kept) << "[Default Applications]\ntext/html=browser.desktop\n";
  fs::create_directories(mimeapps().parent_path());
  // A relative target is resolved from the link's own folder: config/../dotfiles leads to the file
  // written above.
  fs::create_symlink("../dotfiles/mimeapps.list", mimeapps());

  ASSERT_TRUE(links()->register_schemes());
  // Renaming a new file onto the link's path would leave a regular file here and cut the user's
  // kept copy off from it.
  ASSERT_TRUE(fs::is_symlink(mimeapps()));
  EXPECT_EQ(fs::read_symlink(mimeapps()), "../dotfiles/mimeapps.list");
  EXPECT_EQ(read(kept),
            "[Default Applications]\nx-scheme-handler/velmor=app.velmor.test.url-handler.desktop\n"
            "text/html=browser.desktop\n");

  // Already registered: the file is left as it is.
  const ino_t before = inode(kept);
  ASSERT_TRUE(links()->register_schemes());
  EXPECT_EQ(inode(kept), before);
  EXPECT_TRUE(fs::is_symlink(mimeapps()));
}

}  // namespace
}  // namespace velmor::framework
