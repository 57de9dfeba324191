#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <toml++/toml.h>

#include "app/agent_skills/agents.hpp"
#include "app/agent_skills/installer.hpp"
#include "unit/agent_skills_fixture.hpp"
#include "util/log.hpp"
#include "util/testing/hostile_input.hpp"

namespace velmor::agent_skills {
namespace {

namespace fs = std::filesystem;
using testing::FileIdentity;
using testing::kKey;
using testing::kUrl;
using testing::mode_of;
using testing::read_file;
using testing::sample_skill;
using testing::tree_of;
using testing::write_text;

constexpr std::string_view kClaudeFresh = R"({
  "mcpServers": {
    "velmor": {
      "type": "http",
      "url": "https://app.velmor.example/mcp/me",
      "headers": {
        "Authorization": "Bearer velmor_Abc123"
      }
    }
  }
}
)";
constexpr std::string_view kCodexBlock =
    "[mcp_servers.velmor]\n"
    "url = \"https://app.velmor.example/mcp/me\"\n"
    "http_headers = { \"Authorization\" = \"Bearer velmor_Abc123\" }\n";
constexpr std::string_view kCursorFresh = R"({
  "mcpServers": {
    "velmor": {
      "url": "https://app.velmor.example/mcp/me",
      "headers": {
        "Authorization": "Bearer velmor_Abc123"
      }
    }
  }
}
)";
constexpr std::string_view kOpenCodeFresh = R"({
  "$schema": "https://opencode.ai/config.json",
  "mcp": {
    "velmor": {
      "type": "remote",
      "url": "https://app.velmor.example/mcp/me",
      "headers": {
        "Authorization": "Bearer velmor_Abc123"
      },
      "enabled": true
    }
  }
}
)";

class AgentSkillsInstall : public testing::TempHome {
 protected:
  fs::path config_path(AgentKind agent) const { return agent_mcp_config_path(agent, agent_home()); }
  fs::path skill_dir(AgentKind agent) const { return agent_skill_dir(agent, agent_home()); }

  AgentStatus install(AgentKind agent, std::string_view url = kUrl) {
    auto status = install_agent_skill(agent, env(), url, kKey, sample_skill());
    EXPECT_TRUE(status) << status.error().text;
    return status ? *status : AgentStatus{};
  }
  AgentStatus remove(AgentKind agent) {
    auto status = remove_agent_skill(agent, env());
    EXPECT_TRUE(status) << status.error().text;
    return status ? *status : AgentStatus{};
  }
  std::string install_error(AgentKind agent, const std::vector<SkillFile>& files = sample_skill()) {
    auto status = install_agent_skill(agent, env(), kUrl, kKey, files);
    EXPECT_FALSE(status);
    return status ? "" : status.error().text;
  }
  std::string remove_error(AgentKind agent) {
    auto status = remove_agent_skill(agent, env());
    EXPECT_FALSE(status);
    return status ? "" : status.error().text;
  }
  bool listed_as_installed(AgentKind agent) {
    const auto statuses = list_agent_statuses(env());
    EXPECT_TRUE(statuses);
    return (*statuses)[static_cast<size_t>(agent)].installed;
  }
};

TEST_F(AgentSkillsInstall, InstallListRemoveForEveryAgent) {
  struct Case {
    AgentKind agent;
    std::string_view fresh;
    std::string_view after_removal;
  };
  const Case cases[] = {
      {AgentKind::ClaudeCode, kClaudeFresh, "{\n  \"mcpServers\": {}\n}\n"},
      {AgentKind::Codex, kCodexBlock, ""},
      {AgentKind::Cursor, kCursorFresh, "{\n  \"mcpServers\": {}\n}\n"},
      {AgentKind::OpenCode, kOpenCodeFresh,
       "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {}\n}\n"},
  };
  for (const auto& c : cases) {
    const std::string name(agent_json_name(c.agent));
    make_agent(c.agent);
    EXPECT_FALSE(listed_as_installed(c.agent)) << name;

    const AgentStatus installed = install(c.agent);
    EXPECT_EQ(installed, (AgentStatus{c.agent, std::string(agent_display_name(c.agent)), true, true,
                                      skill_dir(c.agent).string()}));
    EXPECT_EQ(read_file(config_path(c.agent)), c.fresh) << name;
    EXPECT_EQ(read_file(skill_dir(c.agent) / "SKILL.md"), sample_skill()[0].content) << name;
    EXPECT_EQ(read_file(skill_dir(c.agent) / "docs/usage.md"), sample_skill()[1].content);
    EXPECT_TRUE(listed_as_installed(c.agent)) << name;

    const AgentStatus removed = remove(c.agent);
    EXPECT_TRUE(removed.detected) << name;
    EXPECT_FALSE(removed.installed) << name;
    EXPECT_FALSE(fs::exists(skill_dir(c.agent))) << name;
    EXPECT_TRUE(fs::is_directory(skill_dir(c.agent).parent_path())) << name;
    EXPECT_EQ(read_file(config_path(c.agent)), c.after_removal) << name;
    EXPECT_FALSE(listed_as_installed(c.agent)) << name;
  }
  // Nothing was left behind by the replacing writes.
  for (const auto& entry : tree_of(root_)) EXPECT_EQ(entry.find("velmor-tmp"), std::string::npos);
}

TEST_F(AgentSkillsInstall, ReinstallReplacesTheEntryInPlaceAndKeepsEveryOtherMember) {
  make_agent(AgentKind::ClaudeCode);
  write_text(config_path(AgentKind::ClaudeCode),
             R"({"numStartups": 3, "mcpServers": {"first": {"url": "a"},)"
             R"( "velmor": {"url": "old", "x": 1}, "last": {}}, "theme": "dark", "n": 1.5e3})");
  install(AgentKind::ClaudeCode, "http://localhost:8000/mcp/me");
  EXPECT_EQ(read_file(config_path(AgentKind::ClaudeCode)), R"({
  "numStartups": 3,
  "mcpServers": {
    "first": {
      "url": "a"
    },
    "velmor": {
      "type": "http",
      "url": "http://localhost:8000/mcp/me",
      "headers": {
        "Authorization": "Bearer velmor_Abc123"
      }
    },
    "last": {}
  },
  "theme": "dark",
  "n": 1500.0
}
)");
}

TEST_F(AgentSkillsInstall, OpenCodeSchemaOnlyForANewFile) {
  const fs::path dir = make_agent(AgentKind::OpenCode);
  write_text(dir / "opencode.json", "{}");
  install(AgentKind::OpenCode);
  EXPECT_EQ(read_file(dir / "opencode.json").find("$schema"), std::string::npos);

  // White space only counts as a new file; a .jsonc file is preferred.
  write_text(dir / "opencode.jsonc", " \n\t");
  install(AgentKind::OpenCode);
  EXPECT_EQ(read_file(dir / "opencode.jsonc"), kOpenCodeFresh);
}

TEST_F(AgentSkillsInstall, RemovalMovesTheLastServerIntoTheFreedPlace) {
  make_agent(AgentKind::Cursor);
  write_text(config_path(AgentKind::Cursor),
             R"({"mcpServers": {"a": 1, "velmor": {}, "b": 2, "c": 3}, "z": true})");
  write_text(skill_dir(AgentKind::Cursor) / "SKILL.md", "x");
  remove(AgentKind::Cursor);
  EXPECT_EQ(read_file(config_path(AgentKind::Cursor)),
            "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"c\": 3,\n    \"b\": 2\n  },\n"
            "  \"z\": true\n}\n");
}

TEST(AgentSkillsJsonEdit, RemoveServerEntry) {
  using nlohmann::ordered_json;
  struct Case {
    std::string_view before;
    std::string_view after;
    bool removed;
  };
  const Case cases[] = {
      {R"({"a":1,"velmor":2,"b":3,"c":4})", R"({"a":1,"c":4,"b":3})", true},
      {R"({"velmor":2,"b":3})", R"({"b":3})", true},
      {R"({"a":1,"velmor":2})", R"({"a":1})", true},
      {R"({"velmor":2})", R"({})", true},
      {R"({"a":1,"b":2})", R"({"a":1,"b":2})", false},
      {R"(["velmor"])", R"(["velmor"])", false},
  };
  for (const auto& c : cases) {
    ordered_json section = ordered_json::parse(c.before);
    const auto removed = remove_mcp_server_entry(section);
    EXPECT_EQ(removed.has_value(), c.removed) << c.before;
    if (removed) {
      EXPECT_EQ(*removed, 2);
    }
    EXPECT_EQ(section.dump(), c.after) << c.before;
  }
}

TEST(AgentSkillsJsonEdit, RemovingTheEntryFromAWideSectionIsLinear) {
  // A section of 95,000 servers with ours in the middle: the rest keep their
  // order, the last one taking the freed place.
  using nlohmann::ordered_json;
  constexpr size_t kServers = 95000;
  ordered_json section = ordered_json::object();
  auto& members = section.get_ref<ordered_json::object_t&>();
  for (size_t i = 0; i < kServers; ++i) {
    members.emplace_back(i == kServers / 2 ? std::string("velmor") : "s" + std::to_string(i),
                         static_cast<uint64_t>(i));
  }
  std::optional<ordered_json> removed;
  const auto spent = velmor::test_support::thread_cpu_time(
      [&] { removed = remove_mcp_server_entry(section); });
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, kServers / 2);
  ASSERT_EQ(section.size(), kServers - 1);
  const auto& after = section.get_ref<const ordered_json::object_t&>();
  EXPECT_EQ((after.begin() + kServers / 2)->first, "s" + std::to_string(kServers - 1));
  EXPECT_EQ(after.front().first, "s0");
  EXPECT_EQ(after.back().first, "s" + std::to_string(kServers - 2));
  // Linear work is a few milliseconds; the key-by-key insert took minutes.
  EXPECT_LT(spent, std::chrono::seconds(2));
}

TEST_F(AgentSkillsInstall, JsonWithCommentsIsRefusedAndLeftByteForByte) {
  // Comments, and what a lenient reader would step over: a byte-order mark,
  // a NUL byte with more after it.
  const std::vector<std::string> unreadable = {
      "{\n  // my servers\n  \"mcpServers\": {\"velmor\": {}}\n}\n",
      "\xEF\xBB\xBF{\"mcpServers\": {\"velmor\": {}}}",
      std::string("{\"mcpServers\": {\"velmor\": {}}}") + '\0' + "{\"mine\": 1}",
  };
  for (const auto& content : unreadable) {
    make_agent(AgentKind::Cursor);
    const fs::path path = config_path(AgentKind::Cursor);
    write_text(path, content);
    write_text(skill_dir(AgentKind::Cursor) / "SKILL.md", "x");
    const auto before = FileIdentity::of(path);
    const std::string message = "Velmor could not read " + path.string() +
                                " (it may contain comments), so it was left unchanged. Add the "
                                "velmor server there by hand.";

    EXPECT_EQ(install_error(AgentKind::Cursor), message);
    EXPECT_EQ(read_file(skill_dir(AgentKind::Cursor) / "SKILL.md"), "x");
    EXPECT_EQ(FileIdentity::of(path), before);

    // Removal deletes the skill folder before it reads the configuration.
    EXPECT_EQ(remove_error(AgentKind::Cursor), message);
    EXPECT_EQ(FileIdentity::of(path), before);
    EXPECT_FALSE(fs::exists(skill_dir(AgentKind::Cursor)));
  }
}

// A configuration nested tens of thousands deep, a pipe, a device or a huge
// file in the configuration's place: refused with a message, never waited
// on, never read whole, never replaced.
TEST_F(AgentSkillsInstall, AConfigurationBeyondTheReadersBoundsIsLeftAlone) {
  make_agent(AgentKind::ClaudeCode);
  const fs::path path = config_path(AgentKind::ClaudeCode);
  write_text(skill_dir(AgentKind::ClaudeCode) / "SKILL.md", "x");

  write_text(path, test_support::deeply_nested_member("mcpServers"));
  const auto before = FileIdentity::of(path);
  EXPECT_EQ(install_error(AgentKind::ClaudeCode),
            "Velmor could not read " + path.string() +
                " (it may contain comments), so it was left unchanged. Add the velmor server "
                "there by hand.");
  EXPECT_FALSE(listed_as_installed(AgentKind::ClaudeCode));
  EXPECT_EQ(FileIdentity::of(path), before);

  const std::map<test_support::BadFile, std::string> reasons = {
      {test_support::BadFile::Pipe, "not a regular file"},
      {test_support::BadFile::EndlessLink, "not a regular file"},
      {test_support::BadFile::Huge, "larger than 64 MiB"}};
  for (test_support::BadFile kind : test_support::kBadFiles) {
    fs::remove(path);
    test_support::plant(kind, path);
    const auto type = fs::symlink_status(path).type();
    const size_t peak_before = test_support::peak_resident_bytes();
    EXPECT_EQ(install_error(AgentKind::ClaudeCode),
              "Could not read " + path.string() + ": " + reasons.at(kind))
        << name_of(kind);
    EXPECT_FALSE(listed_as_installed(AgentKind::ClaudeCode)) << name_of(kind);
    EXPECT_LT(test_support::peak_resident_bytes(), peak_before + (256u << 20)) << name_of(kind);
    EXPECT_EQ(fs::symlink_status(path).type(), type) << name_of(kind);
  }
}

TEST_F(AgentSkillsInstall, UnexpectedJsonLayoutIsRefusedOnInstallAndIgnoredOnRemoval) {
  make_agent(AgentKind::ClaudeCode);
  const fs::path path = config_path(AgentKind::ClaudeCode);
  struct Case {
    std::string_view text;
    std::string message;
  };
  const Case cases[] = {
      {"[1, 2]", path.string() + " is not a JSON object, so Velmor left it alone."},
      {R"({"mcpServers": ["velmor"]})",
       path.string() + " has an unexpected mcpServers section, so Velmor left it alone."},
      {"\xff", "Could not read " + path.string() + ": stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_text(path, c.text);
    const auto before = FileIdentity::of(path);
    EXPECT_EQ(install_error(AgentKind::ClaudeCode), c.message);
    EXPECT_EQ(FileIdentity::of(path), before);
    EXPECT_FALSE(fs::exists(skill_dir(AgentKind::ClaudeCode)));
  }
  for (const auto& text : {"[1, 2]", R"({"mcpServers": ["velmor"]})", R"({"mcpServers": 1})"}) {
    write_text(path, text);
    const auto before = FileIdentity::of(path);
    remove(AgentKind::ClaudeCode);
    EXPECT_EQ(FileIdentity::of(path), before) << text;
  }
}

TEST_F(AgentSkillsInstall, RemovingWhatWasNeverInstalledWritesNothing) {
  struct Case {
    AgentKind agent;
    std::string_view config;
  };
  const Case cases[] = {
      {AgentKind::ClaudeCode, R"({"mcpServers":{"other":{}},"x":1})"},
      {AgentKind::ClaudeCode, R"({"projects": {}})"},
      // A blank file holds no entry; install reads it as an empty object too.
      {AgentKind::ClaudeCode, " \n"},
      {AgentKind::Cursor, "{}"},
      {AgentKind::OpenCode, R"({"mcpServers": {"velmor": {}}})"},
      {AgentKind::Codex, "model = \"o3\"\n\n[mcp_servers.other]\nurl = \"x\"\n"},
      {AgentKind::Codex, ""},
  };
  for (const auto& c : cases) {
    make_agent(c.agent);
    const fs::path path = config_path(c.agent);
    write_text(path, c.config);
    const auto before = FileIdentity::of(path);
    const auto tree = tree_of(root_);
    EXPECT_FALSE(remove(c.agent).installed);
    EXPECT_EQ(FileIdentity::of(path), before) << c.config;
    EXPECT_EQ(tree_of(root_), tree) << c.config;
    fs::remove(path);
  }

  // Neither a skill folder nor a configuration: nothing is created either.
  fs::remove_all(home_);
  fs::create_directories(home_);
  for (AgentKind agent : kAllAgents) {
    EXPECT_FALSE(remove(agent).installed);
    EXPECT_TRUE(fs::is_empty(home_));
  }
}

TEST_F(AgentSkillsInstall, CodexEditKeepsOtherTablesAndStillParses) {
  const fs::path dir = make_agent(AgentKind::Codex);
  write_text(dir / "config.toml",
             "model = \"o3\"\r\n"
             "\r\n"
             "[mcp_servers.velmor]\r\n"
             "url = \"old\"\r\n"
             "# old comment\r\n"
             "\r\n"
             "  [mcp_servers.velmor.env]\r\n"
             "A = \"1\"\r\n"
             "[mcp_servers.other]\r\n"
             "url = \"x\"\r\n"
             "[[profiles]]\r\n"
             "name = \"p\"\r\n"
             "\r\n"
             "\r\n");
  install(AgentKind::Codex);
  const std::string kept =
      "model = \"o3\"\n"
      "\n"
      "[mcp_servers.other]\n"
      "url = \"x\"\n"
      "[[profiles]]\n"
      "name = \"p\"\n";
  const std::string installed = read_file(dir / "config.toml");
  EXPECT_EQ(installed, kept + "\n" + std::string(kCodexBlock));

  const auto table = toml::parse(installed);
  EXPECT_EQ(table["model"].value<std::string>(), "o3");
  EXPECT_EQ(table["mcp_servers"]["other"]["url"].value<std::string>(), "x");
  EXPECT_EQ(table["mcp_servers"]["velmor"]["url"].value<std::string>(), std::string(kUrl));
  EXPECT_EQ(table["mcp_servers"]["velmor"]["http_headers"]["Authorization"].value<std::string>(),
            "Bearer " + std::string(kKey));
  EXPECT_EQ(table["profiles"].as_array()->size(), 1u);

  // Installing again gives the same file.
  install(AgentKind::Codex);
  EXPECT_EQ(read_file(dir / "config.toml"), installed);

  remove(AgentKind::Codex);
  EXPECT_EQ(read_file(dir / "config.toml"), kept);
  EXPECT_FALSE(toml::parse(kept)["mcp_servers"]["velmor"]);
}

TEST(AgentSkillsTomlEdit, StripServerSection) {
  struct Case {
    std::string_view text;
    std::string_view stripped;
  };
  const Case cases[] = {
      {"", ""},
      {"\n\n  \n", ""},
      {"[mcp_servers.velmor]\nurl = \"x\"\n", ""},
      {"a = 1", "a = 1\n"},
      {"a = 1\r\nb = 2\r\n", "a = 1\nb = 2\n"},
      {"a = 1\rb = 2", "a = 1\rb = 2\n"},
      {"a = 1\n[mcp_servers.velmor]\n# c\n\n[mcp_servers.velmor.env]\nX = 1\n[b]\nc = 2\n",
       "a = 1\n[b]\nc = 2\n"},
      {"[mcp_servers.velmor]\nx = 1\n[[arr]]\ny = 2\n", "[[arr]]\ny = 2\n"},
      {"[mcp_servers.velmorx]\nx = 1\n", "[mcp_servers.velmorx]\nx = 1\n"},
      {"[mcp_servers.velmor] # note\nx = 1\n", "[mcp_servers.velmor] # note\nx = 1\n"},
      {"  keep  \n\n\n", "  keep  \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_toml_mcp_section(c.text), c.stripped) << c.text;
}

TEST_F(AgentSkillsInstall, CodexRemovalNormalisesLineEndsAndLeavesAnEmptyFileAlone) {
  const fs::path dir = make_agent(AgentKind::Codex);
  write_text(dir / "config.toml", "[a]\r\nx = 1\r\n\r\n");
  remove(AgentKind::Codex);
  EXPECT_EQ(read_file(dir / "config.toml"), "[a]\nx = 1\n");
}

TEST_F(AgentSkillsInstall, NewFilesHoldingTheKeyAreOwnerOnlyAndExistingFilesKeepTheirMode) {
  make_agent(AgentKind::Cursor);
  make_agent(AgentKind::Codex);
  install(AgentKind::Cursor);
  EXPECT_EQ(mode_of(config_path(AgentKind::Cursor)), 0600u);
  EXPECT_EQ(mode_of(skill_dir(AgentKind::Cursor) / "SKILL.md"), 0644u);
  EXPECT_EQ(mode_of(skill_dir(AgentKind::Cursor) / "docs"), 0755u);

  write_text(config_path(AgentKind::Codex), "a = 1\n");
  fs::permissions(config_path(AgentKind::Codex), fs::perms(0640));
  write_text(skill_dir(AgentKind::Codex) / "SKILL.md", "old");
  fs::permissions(skill_dir(AgentKind::Codex) / "SKILL.md", fs::perms(0600));
  install(AgentKind::Codex);
  EXPECT_EQ(mode_of(config_path(AgentKind::Codex)), 0640u);
  EXPECT_EQ(mode_of(skill_dir(AgentKind::Codex) / "SKILL.md"), 0600u);
  remove(AgentKind::Codex);
  EXPECT_EQ(mode_of(config_path(AgentKind::Codex)), 0640u);
}

TEST_F(AgentSkillsInstall, OtherFilesInTheSkillFolderStay) {
  make_agent(AgentKind::Cursor);
  write_text(skill_dir(AgentKind::Cursor) / "notes/mine.md", "mine");
  install(AgentKind::Cursor);
  EXPECT_EQ(read_file(skill_dir(AgentKind::Cursor) / "notes/mine.md"), "mine");
}

TEST_F(AgentSkillsInstall, LinksInTheSkillFolderAreNeverFollowed) {
  const fs::path claude = make_agent(AgentKind::ClaudeCode);
  write_text(outside_ / "target/keep.md", "keep");
  write_text(outside_ / "file.md", "outside");
  const auto outside = tree_of(outside_);
  const fs::path skill = skill_dir(AgentKind::ClaudeCode);
  const auto refused = [&](const fs::path& folder) {
    return "Could not create " + folder.string() + ": Too many levels of symbolic links";
  };

  // The skill folder itself is a link.
  fs::create_directories(claude / "skills");
  fs::create_directory_symlink(outside_ / "target", skill);
  EXPECT_EQ(install_error(AgentKind::ClaudeCode), refused(skill));
  EXPECT_EQ(tree_of(outside_), outside);
  remove(AgentKind::ClaudeCode);
  EXPECT_FALSE(fs::exists(fs::symlink_status(skill)));
  EXPECT_EQ(tree_of(outside_), outside);

  // A folder inside it is a link.
  fs::create_directories(skill);
  fs::create_directory_symlink(outside_ / "target", skill / "docs");
  EXPECT_EQ(install_error(AgentKind::ClaudeCode), refused(skill / "docs"));
  EXPECT_EQ(tree_of(outside_), outside);
  remove(AgentKind::ClaudeCode);
  EXPECT_FALSE(fs::exists(fs::symlink_status(skill)));
  EXPECT_EQ(tree_of(outside_), outside);

  // A skill file is a link: the link is replaced, its target stays.
  fs::create_directories(skill);
  fs::create_symlink(outside_ / "file.md", skill / "SKILL.md");
  fs::create_symlink(outside_ / "file.md", skill / ".SKILL.md.velmor-tmp");
  install(AgentKind::ClaudeCode);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(skill / "SKILL.md")));
  EXPECT_EQ(read_file(skill / "SKILL.md"), sample_skill()[0].content);
  EXPECT_FALSE(fs::exists(fs::symlink_status(skill / ".SKILL.md.velmor-tmp")));
  EXPECT_EQ(tree_of(outside_), outside);

  // The agent's "skills" folder is a link: nothing is written or deleted there.
  fs::remove_all(claude / "skills");
  fs::create_directory_symlink(outside_ / "target", claude / "skills");
  EXPECT_EQ(install_error(AgentKind::ClaudeCode), refused(skill));
  remove(AgentKind::ClaudeCode);
  EXPECT_EQ(tree_of(outside_), outside);
  // When a skill lies behind that link, the removal says it could not remove it.
  write_text(outside_ / "target/velmor/SKILL.md", "theirs");
  const auto with_skill = tree_of(outside_);
  EXPECT_EQ(remove_error(AgentKind::ClaudeCode),
            "Could not remove " + skill.string() + ": Too many levels of symbolic links");
  EXPECT_EQ(tree_of(outside_), with_skill);
}

// A configuration kept among the user's dotfiles stays linked: the file the
// link names is replaced, in its own folder.
TEST_F(AgentSkillsInstall, ALinkedConfigurationIsWrittenWhereTheLinkPoints) {
  for (AgentKind agent : {AgentKind::ClaudeCode, AgentKind::Codex}) {
    make_agent(agent);
    const fs::path path = config_path(agent);
    const fs::path dotfiles = outside_ / "dotfiles";
    const fs::path real = dotfiles / path.filename();
    write_text(real, agent == AgentKind::Codex ? "[other]\nx = 1\n" : R"({"mine": 1})");
    fs::permissions(real, fs::perms(0640));
    // A link to a relative link to the file.
    const fs::path hop = home_ / ("hop-" + path.filename().string());
    fs::create_symlink(fs::relative(real, home_), hop);
    fs::create_symlink(hop, path);
    // Someone else's link where the temporary file goes.
    write_text(outside_ / "victim", "victim");
    fs::create_symlink(outside_ / "victim",
                       dotfiles / ("." + path.filename().string() + ".velmor-tmp"));

    install(agent);
    EXPECT_EQ(fs::read_symlink(path), hop);
    EXPECT_TRUE(fs::is_symlink(hop));
    EXPECT_NE(read_file(real).find("velmor"), std::string::npos) << read_file(real);
    EXPECT_NE(read_file(real).find(agent == AgentKind::Codex ? "[other]" : "mine"),
              std::string::npos);
    EXPECT_EQ(mode_of(real), 0640u);
    EXPECT_EQ(read_file(outside_ / "victim"), "victim");
    EXPECT_EQ(app::testing::folder_entries(dotfiles), std::vector<std::string>{path.filename()});
    EXPECT_TRUE(listed_as_installed(agent));

    remove(agent);
    EXPECT_EQ(fs::read_symlink(path), hop);
    EXPECT_EQ(read_file(real).find("velmor"), std::string::npos) << read_file(real);
    fs::remove_all(dotfiles);
  }

  // A link that leads in a circle is reported, not replaced.
  make_agent(AgentKind::Cursor);
  const fs::path path = config_path(AgentKind::Cursor);
  fs::create_symlink(path, path.parent_path() / "loop");
  fs::create_symlink(path.parent_path() / "loop", path);
  EXPECT_EQ(install_error(AgentKind::Cursor),
            "Could not write " + path.string() + ": Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(path));
}

// Removal edits the configuration only where it is a regular file (a link to
// one included); anything else in its place is left alone, and the skill
// folder is removed all the same.
TEST_F(AgentSkillsInstall, RemovalLeavesAConfigurationThatIsNoRegularFileAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& path, const fs::path& outside)> make;
  };
  const std::vector<Case> cases = {
      {"a folder",
       [](const fs::path& path, const fs::path&) { write_text(path / "velmor.json", "{}"); }},
      {"a pipe", [](const fs::path& path,
                    const fs::path&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a link to a pipe",
       [](const fs::path& path, const fs::path& outside) {
         ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
         fs::create_symlink(outside / "pipe", path);
       }},
      {"a link to a device",
       [](const fs::path& path, const fs::path&) { fs::create_symlink("/dev/null", path); }},
  };
  for (AgentKind agent : {AgentKind::ClaudeCode, AgentKind::Codex}) {
    for (const auto& c : cases) {
      const std::string name = std::string(agent_json_name(agent)) + ", " + c.what;
      make_agent(agent);
      install(agent);
      const fs::path path = config_path(agent);
      fs::remove(path);
      c.make(path, outside_);
      const auto tree = tree_of(root_);

      log::Capture logs;
      auto status = remove_agent_skill(agent, env());
      ASSERT_TRUE(status) << name << ": " << status.error().text;
      EXPECT_FALSE(status->installed) << name;
      EXPECT_FALSE(fs::exists(skill_dir(agent))) << name;
      // The same entries but the skill folder's.
      std::vector<std::string> expected;
      const std::string skill = fs::relative(skill_dir(agent), root_).string();
      for (const auto& entry : tree) {
        if (!entry.starts_with(skill)) expected.push_back(entry);
      }
      EXPECT_EQ(tree_of(root_), expected) << name;
      const auto logged = logs.find("agent configuration left alone: not a regular file");
      ASSERT_TRUE(logged) << name;
      EXPECT_EQ(logged->field("path"), path.string()) << name;

      fs::remove_all(path);
      fs::remove_all(outside_);
      fs::create_directories(outside_);
    }
  }
}

TEST_F(AgentSkillsInstall, ASkillFolderThatIsAFileCannotBeRemoved) {
  make_agent(AgentKind::Cursor);
  write_text(skill_dir(AgentKind::Cursor), "not a folder");
  EXPECT_EQ(remove_error(AgentKind::Cursor),
            "Could not remove " + skill_dir(AgentKind::Cursor).string() + ": Not a directory");
  EXPECT_EQ(read_file(skill_dir(AgentKind::Cursor)), "not a folder");
}

TEST_F(AgentSkillsInstall, FailedSkillWriteKeepsTheEntryAndWhatWasWritten) {
  make_agent(AgentKind::Cursor);
  write_text(skill_dir(AgentKind::Cursor) / "docs", "a file where a folder is needed");
  EXPECT_EQ(
      install_error(AgentKind::Cursor),
      "Could not create " + (skill_dir(AgentKind::Cursor) / "docs").string() + ": Not a directory");
  EXPECT_EQ(read_file(config_path(AgentKind::Cursor)), kCursorFresh);
  EXPECT_EQ(read_file(skill_dir(AgentKind::Cursor) / "SKILL.md"), sample_skill()[0].content);
}

TEST_F(AgentSkillsInstall, AtomicWriteFailuresLeaveTheTargetAndNoTemporaryFile) {
  EXPECT_EQ(write_file_atomically("config.json", "x", FileAccess::Shared).error().text,
            "Invalid path.");

  const fs::path folder = home_ / "target.json";
  fs::create_directories(folder / "inside");
  const auto written = write_file_atomically(folder, "x", FileAccess::Shared);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Could not write " + folder.string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_FALSE(fs::exists(home_ / ".target.json.velmor-tmp"));

  write_text(home_ / "file", "");
  const auto nested = write_file_atomically(home_ / "file/a/b.json", "x", FileAccess::Shared);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().text,
            "Could not create " + (home_ / "file/a").string() + ": Not a directory");

  ASSERT_TRUE(write_file_atomically(home_ / "new/deeper/c.json", "made", FileAccess::OwnerOnly));
  EXPECT_EQ(read_file(home_ / "new/deeper/c.json"), "made");
}

}  // namespace
}  // namespace velmor::agent_skills
