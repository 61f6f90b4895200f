// Adding the server entry to the clients whose files the shell writes (Claude Desktop, Codex,
// Goose): the editors against the fixture files in client_configs/, and the whole add on real
// files: backup, folders, mode, links, failures that leave the file untouched, and the status
// read back afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "agent/add_to_client.hpp"
#include "agent/client_registry.hpp"
#include "agent/config_file_replace.hpp"
#include "agent/json_config_edit.hpp"
#include "agent/toml_config_edit.hpp"
#include "agent/yaml_config_edit.hpp"
#include "tests/agent/client_home.hpp"

namespace quelt::agent {
namespace {

using testing::ClientHome;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

const fs::path kFixtures = QUELT_CLIENT_CONFIGS;
constexpr std::string_view kShim = "/opt/quelt/quelt-mcp";

using Editor = std::function<Result<std::string>(std::string_view text, std::string_view name)>;

Editor editor_of(std::string_view client) {
  if (client == "claude-desktop")
    return [](std::string_view text, std::string_view name) {
      return add_server_to_json_config(text, name, "mcpServers", kShim);
    };
  if (client == "codex")
    return [](std::string_view text, std::string_view name) {
      return add_server_to_codex_config(text, name, kShim);
    };
  return [](std::string_view text, std::string_view name) {
    return add_extension_to_goose_config(text, name, kShim);
  };
}

std::vector<fs::path> cases_of(std::string_view client) {
  std::vector<fs::path> cases;
  for (const auto &entry : fs::directory_iterator(kFixtures / client))
    if (entry.path().extension() == ".in") cases.push_back(entry.path());
  std::sort(cases.begin(), cases.end());
  return cases;
}

fs::path with_extension(fs::path path, const char *extension) {
  return path.replace_extension(extension);
}

// Every fixture: the exact bytes written or the exact error; a written file reads back as
// configured, and adding to it again gives the same bytes.
TEST(AgentClientEdit, FixturesOfEachClient) {
  for (std::string_view client : {"claude-desktop", "codex", "goose"}) {
    auto edit = editor_of(client);
    auto cases = cases_of(client);
    EXPECT_GE(cases.size(), 5u) << client;
    for (const auto &in : cases) {
      SCOPED_TRACE(in.string());
      auto out = edit(read_text(in), "CONFIG");
      fs::path expected_out = with_extension(in, ".out");
      fs::path expected_err = with_extension(in, ".err");
      if (fs::exists(expected_err)) {
        ASSERT_FALSE(out.ok()) << *out;
        EXPECT_EQ(out.error(), read_text(expected_err));
        continue;
      }
      ASSERT_TRUE(fs::exists(expected_out));
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(*out, read_text(expected_out));
      auto again = edit(*out, "CONFIG");
      ASSERT_TRUE(again.ok()) << again.error();
      EXPECT_EQ(*again, *out);
    }
  }
}

struct Client {
  std::string id;
  fs::path file;
  const char *temp_suffix;
};

std::vector<Client> config_clients(const ClientHome &home) {
  return {
      {"claude-desktop", home.home() / ".config/Claude/claude_desktop_config.json", ".quelt-tmp"},
      {"codex", home.home() / ".codex/config.toml", ".quelt-tmp"},
      {"goose", home.home() / ".config/goose/config.yaml", ".tmp"},
  };
}

nlohmann::ordered_json row(const ClientHome &home, std::string_view id) {
  for (const auto &r : list_agent_clients(fs::path(kShim), home.env()))
    if (r["id"] == id) return r;
  return {};
}

void expect_configured(const ClientHome &home, std::string_view id) {
  auto r = row(home, id);
  EXPECT_EQ(r["configured"], true) << r.dump();
  EXPECT_TRUE(r["otherCommand"].is_null()) << r.dump();
}

TEST(AgentClientEdit, AddWithoutAFileCreatesItsFolders) {
  for (const char *id : {"claude-desktop", "codex", "goose"}) {
    ClientHome home;
    const auto clients = config_clients(home);
    const Client client =
        *std::find_if(clients.begin(), clients.end(), [&](const Client &c) { return c.id == id; });
    EXPECT_EQ(row(home, id)["configured"], false);
    auto added = add_to_client_config(id, kShim, home.env());
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_EQ(*added, client.file);
    EXPECT_EQ(read_text(client.file), read_text(kFixtures / id / "empty.out"));
    EXPECT_FALSE(fs::exists(config_backup_path(client.file))) << id;
    expect_configured(home, id);
  }
}

// A file the shell rewrote keeps the user's original as the backup, also after a second add;
// the rewritten file keeps its mode.
TEST(AgentClientEdit, AddKeepsTheOriginalOnceAndTheMode) {
  for (const char *name : {"empty", "other-servers", "ours-elsewhere"}) {
    ClientHome home;
    for (const auto &client : config_clients(home)) {
      SCOPED_TRACE(client.id + " " + name);
      const std::string original = read_text(kFixtures / client.id / (std::string(name) + ".in"));
      const std::string expected = read_text(kFixtures / client.id / (std::string(name) + ".out"));
      write_text(client.file, original);
      fs::permissions(client.file, fs::perms::owner_read | fs::perms::owner_write);
      if (std::string_view(name) == "ours-elsewhere") {
        EXPECT_EQ(row(home, client.id)["otherCommand"], "/old/place/quelt-mcp");
      }

      for (int round = 0; round < 2; ++round) {
        auto added = add_to_client_config(client.id, kShim, home.env());
        ASSERT_TRUE(added.ok()) << added.error();
        EXPECT_EQ(read_text(client.file), expected);
        ASSERT_TRUE(fs::exists(config_backup_path(client.file)));
        EXPECT_EQ(read_text(config_backup_path(client.file)), original);
        EXPECT_EQ(fs::status(client.file).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(fs::exists(client.file.native() + client.temp_suffix));
        expect_configured(home, client.id);
      }
    }
  }
}

// A file that cannot be read or written back exactly is refused, and one that holds our entry
// already needs nothing: either way its bytes stay, and no backup or temporary file is made.
TEST(AgentClientEdit, RefusedOrUnneededAddsLeaveTheFileUntouched) {
  struct Case {
    const char *client;
    const char *fixture;
    bool refused;
  } cases[] = {
      {"claude-desktop", "invalid", true}, {"codex", "invalid", true},
      {"goose", "invalid", true},          {"claude-desktop", "inexact-number", true},
      {"goose", "two-extensions", true},   {"claude-desktop", "ours-already", false},
      {"codex", "quoted-ours", false},     {"goose", "ours-already", false},
  };
  for (const Case &c : cases) {
    ClientHome home;
    const auto clients = config_clients(home);
    const Client client = *std::find_if(clients.begin(), clients.end(),
                                        [&](const Client &each) { return each.id == c.client; });
    SCOPED_TRACE(client.id + " " + c.fixture);
    const std::string original =
        read_text(kFixtures / client.id / (std::string(c.fixture) + ".in"));
    write_text(client.file, original);
    auto added = add_to_client_config(client.id, kShim, home.env());
    if (c.refused) {
      ASSERT_FALSE(added.ok());
      EXPECT_TRUE(added.error().starts_with(client.file.string() + ": ")) << added.error();
    } else {
      ASSERT_TRUE(added.ok()) << added.error();
      expect_configured(home, client.id);
    }
    EXPECT_EQ(read_text(client.file), original);
    EXPECT_FALSE(fs::exists(config_backup_path(client.file)));
    EXPECT_FALSE(fs::exists(client.file.native() + client.temp_suffix));
    if (c.refused) {
      EXPECT_EQ(row(home, client.id)["configured"], false);
    }
  }
}

// A JSON client file with our entry and then a NUL byte and more text is not configured and is
// not rewritten: the client itself would refuse it, and a rewrite would drop what follows.
TEST(AgentClientEdit, TextAfterANulByteMakesAJsonFileUnreadable) {
  ClientHome home;
  for (const auto &client : config_clients(home)) {
    if (client.id != "claude-desktop") continue;
    const std::string entry =
        R"({"mcpServers":{"quelt-desktop":{"command":")" + std::string(kShim) + R"(","args":[]}}})";
    write_text(client.file, entry + "\n");
    EXPECT_EQ(row(home, client.id)["configured"], true);
    for (const std::string &tail : {std::string("\0 garbage", 9), std::string("\0{\"a\":1}", 8)}) {
      SCOPED_TRACE(tail.substr(1));
      write_text(client.file, entry + tail);
      EXPECT_EQ(row(home, client.id)["configured"], false);
      auto added = add_to_client_config(client.id, kShim, home.env());
      ASSERT_FALSE(added.ok());
      EXPECT_NE(added.error().find("NUL byte"), std::string::npos) << added.error();
      EXPECT_EQ(read_text(client.file), entry + tail);
    }
    return;
  }
  FAIL() << "no claude-desktop client";
}

// When the new file cannot be written, the old one stays as it was (here a folder stands where
// the temporary file would go).
TEST(AgentClientEdit, AFailedWriteLeavesTheFile) {
  ClientHome home;
  for (const auto &client : config_clients(home)) {
    SCOPED_TRACE(client.id);
    const std::string original = read_text(kFixtures / client.id / "other-servers.in");
    write_text(client.file, original);
    fs::create_directories(client.file.native() + client.temp_suffix);
    auto added = add_to_client_config(client.id, kShim, home.env());
    ASSERT_FALSE(added.ok());
    EXPECT_NE(added.error().find("os error"), std::string::npos) << added.error();
    EXPECT_EQ(read_text(client.file), original);
  }
}

// A new file gets the user's umask; a temporary file left over from an earlier run (with other
// permission bits) is replaced when the file is rewritten, and the rewritten file keeps the
// original's bits.
TEST(AgentClientEdit, NewFilesFollowTheUmaskAndOldTemporaryFilesGo) {
  ClientHome home;
  mode_t old_mask = ::umask(077);
  for (const auto &client : config_clients(home)) {
    SCOPED_TRACE(client.id);
    ASSERT_TRUE(add_to_client_config(client.id, kShim, home.env()).ok());
    EXPECT_EQ(fs::status(client.file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
  ::umask(old_mask);
  for (const auto &client : config_clients(home)) {
    SCOPED_TRACE(client.id);
    const fs::path temp = client.file.native() + client.temp_suffix;
    write_text(temp, "left over");
    fs::permissions(temp, fs::perms::all);
    write_text(client.file, read_text(kFixtures / client.id / "other-servers.in"));
    fs::permissions(client.file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(add_to_client_config(client.id, kShim, home.env()).ok());
    EXPECT_EQ(read_text(client.file), read_text(kFixtures / client.id / "other-servers.out"));
    EXPECT_EQ(fs::status(client.file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(temp));
  }
}

// A configuration file that is a symbolic link stays one: the file it points to is rewritten.
TEST(AgentClientEdit, ALinkStaysALink) {
  ClientHome home;
  for (const auto &client : config_clients(home)) {
    SCOPED_TRACE(client.id);
    fs::path real = home.home() / "dotfiles" / client.file.filename();
    write_text(real, read_text(kFixtures / client.id / "other-servers.in"));
    fs::create_directories(client.file.parent_path());
    fs::create_symlink(fs::relative(real, client.file.parent_path()), client.file);
    auto added = add_to_client_config(client.id, kShim, home.env());
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_TRUE(fs::is_symlink(client.file));
    EXPECT_EQ(read_text(real), read_text(kFixtures / client.id / "other-servers.out"));
    expect_configured(home, client.id);
  }
}

TEST(AgentClientEdit, Refusals) {
  ClientHome home;
  for (const char *id : {"cursor", "vscode", "lmstudio", "claude-code", "gemini", "Goose", ""})
    EXPECT_EQ(add_to_client_config(id, kShim, home.env()).error(),
              std::string(id) + " is not set up through a config file");
  auto nowhere = testing_support::env_of({});
  EXPECT_EQ(add_to_client_config("claude-desktop", kShim, nowhere).error(), "no config folder");
  EXPECT_EQ(add_to_client_config("codex", kShim, nowhere).error(), "no home folder");
  EXPECT_EQ(add_to_client_config("goose", kShim, nowhere).error(), "no home folder");
  EXPECT_EQ(add_to_client_config("codex", "/opt/\xFF/quelt-mcp", home.env()).error(),
            "the path of quelt-mcp is not UTF-8 text");

  // Texts nested deeper than the readers follow are refused, not parsed on and on.
  std::string deep_sequence;
  for (int i = 0; i < 100000; ++i) deep_sequence += "- ";
  for (const std::string &deep : {std::string(100000, '['), deep_sequence + "x"}) {
    EXPECT_EQ(add_extension_to_goose_config(deep, "CONFIG", kShim).error(),
              "CONFIG: values nested too deeply");
    EXPECT_FALSE(add_server_to_codex_config(deep, "CONFIG", kShim).ok());
    EXPECT_FALSE(add_server_to_json_config(deep, "CONFIG", "mcpServers", kShim).ok());
  }

  // Texts that are not YAML and that yaml-cpp would never return on (a document that begins
  // with ',', control characters) are refused with where they fail; a ',' where YAML allows
  // one is still read.
  for (const char *bad :
       {",a", "\t,a\n", "# c\n\n  ,x\n", "!!str &a ,x\n", "!!str\n,x\n", "--- ,a\n",
        "a: b\n---\n,x\n", "%YAML 1.2\n---\n,x\n", "\xEF\xBB\xBF,a: b\n", "x\x01y: [a, b]\n"}) {
    auto refused = add_extension_to_goose_config(bad, "CONFIG", kShim);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_NE(refused.error().find(" at line "), std::string::npos) << refused.error();
  }
  for (const char *fine : {"a: [b\n  , c]\n", "a: |\n  ,text\n", "a: b ,c\n"})
    EXPECT_TRUE(add_extension_to_goose_config(fine, "CONFIG", kShim).ok()) << fine;

  // CODEX_HOME names a folder that does not exist yet: it is made.
  home.vars["CODEX_HOME"] = (home.home() / "codex" / "home").string();
  auto added = add_to_client_config("codex", kShim, home.env());
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(*added, home.home() / "codex/home/config.toml");
  expect_configured(home, "codex");
}

// The shim path goes into each format as a string, whatever it holds.
TEST(AgentClientEdit, PathsThatNeedEscaping) {
  for (std::string shim : {"/opt/Quelt App/quelt-mcp", "/opt/a\"b\\c'd/quelt-mcp",
                           "/opt/yes: #no/quelt-mcp", "/opt/tab\there/quelt-mcp"}) {
    SCOPED_TRACE(shim);
    ClientHome home;
    for (const auto &client : config_clients(home)) {
      auto added = add_to_client_config(client.id, shim, home.env());
      ASSERT_TRUE(added.ok()) << added.error();
      auto r = [&] {
        for (const auto &r : list_agent_clients(shim, home.env()))
          if (r["id"] == client.id) return r;
        return nlohmann::ordered_json();
      }();
      EXPECT_EQ(r["configured"], true) << client.id << ": " << read_text(client.file);
    }
  }
}

}  // namespace
}  // namespace quelt::agent
