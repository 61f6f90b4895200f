// The client rows: their shape and command texts, where each client's file is looked for, and
// how the entry read back from each format decides `configured` and `otherCommand`.
#include "agent/client_registry.hpp"

#include <gtest/gtest.h>

#include "agent/client_config_paths.hpp"
#include "tests/agent/client_home.hpp"

namespace quelt::agent {
namespace {

using testing::ClientHome;
using testing::write_text;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// No test here creates this file. The status of a client comes from comparing its configured path
// with this one, not from finding a program there.
const fs::path kShim = "/opt/quelt/quelt-mcp";

// Json is the ordered variant of the library's type, so the keys come back in the order they were
// inserted. With the sorting variant the key lists expected below would not show the order of a
// row.
std::vector<std::string> keys_of(const Json &row) {
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The result refers into rows, so it must not outlive them: a caller that passes a temporary list
// has to copy the row or finish with it in the same expression. The static null value gives a
// missing id something to refer to after the failure is recorded.
const Json &row_of(const Json &rows, std::string_view id) {
  for (const auto &row : rows)
    if (row["id"] == id) return row;
  static const Json none;
  ADD_FAILURE() << "no row " << id;
  return none;
}

TEST(AgentClientRegistry, RowsInOrderWithTheirKeys) {
  ClientHome home;
  Json rows = list_agent_clients(kShim, home.env());
  ASSERT_EQ(rows.size(), 8u);
  std::vector<std::string> ids, names, actions;
  for (const auto &row : rows) {
    ids.push_back(row["id"]);
    names.push_back(row["name"]);
    actions.push_back(row["action"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"goose", "claude-desktop", "cursor", "vscode",
                                           "lmstudio", "codex", "claude-code", "gemini"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Goose", "Claude Desktop", "Cursor", "VS Code",
                                             "LM Studio", "Codex", "Claude Code", "Gemini CLI"}));
  EXPECT_EQ(actions, (std::vector<std::string>{"config", "config", "link", "link", "link", "config",
                                               "command", "command"}));
  using Keys = std::vector<std::string>;
  const Keys plain{"id", "name", "action", "configured", "otherCommand"};
  // A command text does not depend on the action: vscode is set up by link and codex by file, yet
  // both rows also offer a command to type.
  const Keys with_command{"id", "name", "action", "command", "configured", "otherCommand"};
  EXPECT_EQ(keys_of(rows[0]), plain);
  EXPECT_EQ(keys_of(rows[1]), plain);
  EXPECT_EQ(keys_of(rows[2]), plain);
  EXPECT_EQ(keys_of(rows[3]), with_command);
  EXPECT_EQ(keys_of(rows[4]), plain);
  EXPECT_EQ(keys_of(rows[5]), with_command);
  // This row has no status keys at all, which differs from a null status. No configuration file is
  // known for claude-code, as client_config_path returns nothing for it.
  EXPECT_EQ(keys_of(rows[6]), (Keys{"id", "name", "action", "command"}));
  EXPECT_EQ(keys_of(rows[7]), with_command);
  for (const auto &row : rows) {
    // The row is const here, and reading a missing key through the const operator[] is undefined
    // in this JSON library, so the row without status keys has to be skipped.
    if (row["id"] == "claude-code") continue;
    EXPECT_EQ(row["configured"], false) << row["id"];
    EXPECT_TRUE(row["otherCommand"].is_null()) << row["id"];
  }
}

TEST(AgentClientRegistry, CommandTextsQuoteThePathForAPosixShell) {
  ClientHome home;
  // Only paths with characters special to the shell get quotes. For /opt/it's/quelt-mcp the shell
  // joins three pieces into one word: '/opt/it', then \' for the quote itself, then 's/quelt-mcp'.
  // Inside single quotes $HOME and backquotes stay plain text.
  struct Case {
    fs::path shim;
    std::string quoted;
  } cases[] = {
      {"/opt/quelt/quelt-mcp", "/opt/quelt/quelt-mcp"},
      {"/opt/Quelt App/quelt-mcp", "'/opt/Quelt App/quelt-mcp'"},
      {"/opt/a&b(1)/quelt-mcp", "'/opt/a&b(1)/quelt-mcp'"},
      {"/opt/it's/quelt-mcp", "'/opt/it'\\''s/quelt-mcp'"},
      {"/opt/$HOME`x`/quelt-mcp", "'/opt/$HOME`x`/quelt-mcp'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shim);
    Json rows = list_agent_clients(c.shim, home.env());
    EXPECT_EQ(row_of(rows, "codex")["command"], "codex mcp add quelt-desktop -- " + c.quoted);
    EXPECT_EQ(row_of(rows, "claude-code")["command"],
              "claude mcp add --scope user quelt-desktop -- " + c.quoted);
    EXPECT_EQ(row_of(rows, "gemini")["command"],
              "gemini mcp add --scope user quelt-desktop " + c.quoted);
  }
  // An empty argument needs its quotes, since without them the word would vanish from the command
  // line.
  EXPECT_EQ(shell_quote_arg(""), "''");

  // The JSON argument of VS Code is one single-quoted word; a quote in the path is closed,
  // escaped and reopened inside it.
  EXPECT_EQ(
      vscode_server_json("/opt/quelt/quelt-mcp"),
      R"({"name":"quelt-desktop","type":"stdio","command":"/opt/quelt/quelt-mcp","args":[]})");
  // Two escapings are stacked, and their order matters. JSON first turns each double quote into
  // \", then shell quoting turns the single quote into '\''. The backslashes from JSON survive
  // because the shell leaves them alone inside single quotes.
  Json rows = list_agent_clients("/opt/it's \"q\"/quelt-mcp", home.env());
  EXPECT_EQ(
      row_of(rows, "vscode")["command"],
      R"(code --add-mcp '{"name":"quelt-desktop","type":"stdio","command":"/opt/it'\''s \"q\"/quelt-mcp","args":[]}')");
}

TEST(AgentClientRegistry, ConfigPathsFromTheEnvironment) {
  auto env = testing_support::env_of({{"HOME", "/h"}});
  EXPECT_EQ(client_config_path("goose", env), fs::path("/h/.config/goose/config.yaml"));
  EXPECT_EQ(client_config_path("claude-desktop", env),
            fs::path("/h/.config/Claude/claude_desktop_config.json"));
  EXPECT_EQ(client_config_path("cursor", env), fs::path("/h/.cursor/mcp.json"));
  EXPECT_EQ(client_config_path("vscode", env), fs::path("/h/.config/Code/User/mcp.json"));
  EXPECT_EQ(client_config_path("lmstudio", env), fs::path("/h/.lmstudio/mcp.json"));
  EXPECT_EQ(client_config_path("codex", env), fs::path("/h/.codex/config.toml"));
  EXPECT_EQ(client_config_path("gemini", env), fs::path("/h/.gemini/settings.json"));
  EXPECT_EQ(client_config_path("claude-code", env), std::nullopt);

  // XDG_CONFIG_HOME moves the clients that live under .config, while cursor stays under HOME.
  // CODEX_HOME stands for the .codex folder itself, so the file is /c/config.toml with no .codex
  // in between. APPDATA is set to show that it has no effect on these paths.
  auto xdg = testing_support::env_of(
      {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}, {"CODEX_HOME", "/c"}, {"APPDATA", "/a"}});
  EXPECT_EQ(goose_config_path(xdg), fs::path("/x/goose/config.yaml"));
  EXPECT_EQ(claude_desktop_config_path(xdg), fs::path("/x/Claude/claude_desktop_config.json"));
  EXPECT_EQ(client_config_path("vscode", xdg), fs::path("/x/Code/User/mcp.json"));
  EXPECT_EQ(codex_config_path(xdg), fs::path("/c/config.toml"));
  EXPECT_EQ(client_config_path("cursor", xdg), fs::path("/h/.cursor/mcp.json"));

  // An empty CODEX_HOME counts as not set; a relative XDG_CONFIG_HOME is ignored.
  auto empty =
      testing_support::env_of({{"HOME", "/h"}, {"CODEX_HOME", ""}, {"XDG_CONFIG_HOME", "rel"}});
  EXPECT_EQ(codex_config_path(empty), fs::path("/h/.codex/config.toml"));
  EXPECT_EQ(goose_config_path(empty), fs::path("/h/.config/goose/config.yaml"));

  auto nothing = testing_support::env_of({});
  for (auto id : {"goose", "claude-desktop", "cursor", "vscode", "lmstudio", "codex", "gemini"})
    EXPECT_EQ(client_config_path(id, nothing), std::nullopt) << id;
  // Without a home folder the goose status is null, meaning it cannot be told, while codex reports
  // false. With a home folder but no file, both report false, so code that reads these rows has to
  // accept all three values.
  Json rows = list_agent_clients(kShim, nothing);
  EXPECT_TRUE(row_of(rows, "goose")["configured"].is_null());
  EXPECT_TRUE(row_of(rows, "goose")["otherCommand"].is_null());
  EXPECT_EQ(row_of(rows, "codex")["configured"], false);
}

// The comparison works on the text of the paths: repeated slashes, "." and a trailing slash do not
// count, but case does. A ".." is not resolved, because past a symbolic link it may lead to
// another folder. Arguments after the path are taken as part of the file name, so "quelt-mcp --x"
// is another program.
TEST(AgentClientRegistry, SamePathComparesComponents) {
  EXPECT_TRUE(same_program_path("/opt/quelt/quelt-mcp", kShim));
  EXPECT_TRUE(same_program_path("/opt//quelt/./quelt-mcp", kShim));
  EXPECT_TRUE(same_program_path("//opt/quelt/quelt-mcp/", kShim));
  EXPECT_FALSE(same_program_path("/opt/Quelt/quelt-mcp", kShim));
  EXPECT_FALSE(same_program_path("opt/quelt/quelt-mcp", kShim));
  EXPECT_FALSE(same_program_path("/opt/quelt/../quelt/quelt-mcp", kShim));
  EXPECT_FALSE(same_program_path("/opt/quelt/quelt-mcp --x", kShim));
  EXPECT_FALSE(same_program_path("", kShim));
}

// The entry as each format writes it, and the status it gives.
struct StatusCase {
  std::string label;
  std::string text;
  bool configured;
  // Left empty, it demands that otherCommand is null, which holds both for our own entry and for a
  // file where no command text could be read.
  std::optional<std::string> other;
};

// Each case overwrites the same file and lists the clients again, so cases do not affect one
// another. The file's folders are created as needed. At the end the file is removed, which also
// checks that a missing file means not configured.
void expect_status(ClientHome &home, std::string_view id, const fs::path &file,
                   const std::vector<StatusCase> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(id) + ": " + c.label);
    write_text(file, c.text);
    // The row has to be a copy: row_of returns a reference into the temporary list, which is gone
    // at the end of this statement.
    Json row = row_of(list_agent_clients(kShim, home.env()), id);
    EXPECT_EQ(row["configured"], c.configured);
    if (c.other)
      EXPECT_EQ(row["otherCommand"], *c.other);
    else
      EXPECT_TRUE(row["otherCommand"].is_null()) << row["otherCommand"];
  }
  fs::remove(file);
  EXPECT_EQ(row_of(list_agent_clients(kShim, home.env()), id)["configured"], false);
}

// The entry is pasted in as raw JSON, so a case can supply something that is not an object.
// Neighbours on both levels make the reader pick the right key: key "servers" and entry 5 give
// {"other":1,"servers":{"x":{"command":"y"},"quelt-desktop":5}}.
std::string json_with(std::string_view key, std::string_view entry) {
  return "{\"other\":1,\"" + std::string(key) +
         "\":{\"x\":{\"command\":\"y\"},\"quelt-desktop\":" + std::string(entry) + "}}";
}

TEST(AgentClientRegistry, JsonClientsReadTheirEntry) {
  ClientHome home;
  struct Client {
    std::string id;
    fs::path file;
    std::string key;
  } clients[] = {
      {"claude-desktop", home.home() / ".config/Claude/claude_desktop_config.json", "mcpServers"},
      {"cursor", home.home() / ".cursor/mcp.json", "mcpServers"},
      {"vscode", home.home() / ".config/Code/User/mcp.json", "servers"},
      {"lmstudio", home.home() / ".lmstudio/mcp.json", "mcpServers"},
      {"gemini", home.home() / ".gemini/settings.json", "mcpServers"},
  };
  for (const auto &client : clients) {
    // Puts a matching entry under the key that this client does not read. It must be ignored:
    // vscode looks in "servers", the others in "mcpServers".
    const std::string other_key = client.key == "servers" ? "mcpServers" : "servers";
    // A command that is text but names another program is reported as otherCommand; entries of the
    // wrong type report nothing. The files are read as strict JSON, so a comment or a trailing
    // comma makes the whole file count as not configured, even with our entry in it.
    expect_status(
        home, client.id, client.file,
        {
            {"ours",
             json_with(client.key, R"({"command":"/opt/quelt/quelt-mcp","args":[]})"),
             true,
             {}},
            {"doubled slash",
             json_with(client.key, R"({"command":"/opt//quelt/./quelt-mcp"})"),
             true,
             {}},
            {"other case", json_with(client.key, R"({"command":"/opt/Quelt/quelt-mcp"})"), false,
             "/opt/Quelt/quelt-mcp"},
            {"other program", json_with(client.key, R"({"command":"npx","args":["x"]})"), false,
             "npx"},
            {"other key", json_with(other_key, R"({"command":"/opt/quelt/quelt-mcp"})"), false, {}},
            {"command not text",
             json_with(client.key, R"({"command":["/opt/quelt/quelt-mcp"]})"),
             false,
             {}},
            {"entry not object", json_with(client.key, R"("/opt/quelt/quelt-mcp")"), false, {}},
            {"servers not object", "{\"" + client.key + "\":[]}", false, {}},
            {"trailing comma",
             "{\"" + client.key + "\":{\"quelt-desktop\":{\"command\":\"/opt/quelt/quelt-mcp\",}}}",
             false,
             {}},
            {"comment",
             "// mine\n{\"" + client.key +
                 "\":{\"quelt-desktop\":{\"command\":\"/opt/quelt/quelt-mcp\"}}}",
             false,
             {}},
            {"array", "[]", false, {}},
            {"empty", "", false, {}},
        });
  }
}

TEST(AgentClientRegistry, CodexReadsTablesAndInlineTables) {
  ClientHome home;
  // Has to be set before expect_status runs, which builds the environment from vars for every
  // listing.
  home.vars["CODEX_HOME"] = (home.home() / "codex-home").string();
  // The spellings TOML allows for the same table must all lead to the same entry. The dotted form
  // names another program, so its otherCommand shows that the command was really read. In the
  // array case the path matches, but there is no quelt-desktop entry to hold it.
  expect_status(
      home, "codex", home.home() / "codex-home/config.toml",
      {
          {"tables", "[mcp_servers.quelt-desktop]\ncommand = \"/opt/quelt/quelt-mcp\"\n", true, {}},
          {"quoted key",
           "[mcp_servers.\"quelt-desktop\"]\ncommand = '/opt/quelt/quelt-mcp'\n",
           true,
           {}},
          {"inline entry",
           "[mcp_servers]\nquelt-desktop = { command = \"/opt/quelt/quelt-mcp\" }\n",
           true,
           {}},
          {"inline servers",
           "mcp_servers = { quelt-desktop = { command = \"/opt/quelt/quelt-mcp\" } }\n",
           true,
           {}},
          {"dotted keys", "mcp_servers.quelt-desktop.command = \"/usr/bin/other\"\n", false,
           "/usr/bin/other"},
          {"command not text", "[mcp_servers.quelt-desktop]\ncommand = 5\n", false, {}},
          {"servers an array", "[[mcp_servers]]\ncommand = \"/opt/quelt/quelt-mcp\"\n", false, {}},
          {"not TOML",
           "[mcp_servers.quelt-desktop\ncommand = \"/opt/quelt/quelt-mcp\"\n",
           false,
           {}},
      });
}

// Goose keeps the program under cmd rather than command. An entry that is switched off still
// counts as configured, and tags on the mapping or the string do not hide it. Untagged 0x10 and ~
// are a number and a null in YAML, not text, so they give no otherCommand.
TEST(AgentClientRegistry, GooseReadsThroughTags) {
  ClientHome home;
  // The whole file has to be readable, not just our entry: a second document, or a single invalid
  // byte in a trailing comment, makes it not configured although the entry above is correct.
  expect_status(
      home, "goose", home.home() / ".config/goose/config.yaml",
      {
          {"ours", "extensions:\n  quelt-desktop:\n    cmd: /opt/quelt/quelt-mcp\n", true, {}},
          {"disabled",
           "extensions:\n  quelt-desktop:\n    enabled: false\n    cmd: '/opt/quelt/quelt-mcp'\n",
           true,
           {}},
          {"tagged mapping and string",
           "extensions:\n  quelt-desktop: !ext\n    cmd: !!str /opt/quelt/quelt-mcp\n",
           true,
           {}},
          {"flow", "{extensions: {quelt-desktop: {cmd: \"/opt/quelt/quelt-mcp\"}}}", true, {}},
          {"other program", "extensions:\n  quelt-desktop:\n    cmd: uvx\n", false, "uvx"},
          {"number", "extensions:\n  quelt-desktop:\n    cmd: 0x10\n", false, {}},
          {"null", "extensions:\n  quelt-desktop:\n    cmd: ~\n", false, {}},
          {"extensions empty", "extensions:\n", false, {}},
          {"white space only", " \n\t\n", false, {}},
          {"two documents",
           "extensions:\n  quelt-desktop:\n    cmd: /opt/quelt/quelt-mcp\n---\na: 1\n",
           false,
           {}},
          {"not YAML", "extensions: [\n", false, {}},
          {"not UTF-8",
           "extensions:\n  quelt-desktop:\n    cmd: /opt/quelt/quelt-mcp\n# \xFF\n",
           false,
           {}},
      });
}

TEST(AgentClientRegistry, ShimBesideTheExecutable) {
  auto shim = quelt_mcp_path();
  ASSERT_TRUE(shim);
  // On Linux /proc/self/exe links to the running program, here the test binary. If that is
  // /build/tests/agent_test, the expected path is /build/tests/quelt-mcp, whatever the current
  // folder is.
  EXPECT_EQ(*shim, fs::read_symlink("/proc/self/exe").parent_path() / "quelt-mcp");
}

}  // namespace
}  // namespace quelt::agent
