// The install links of Cursor, VS Code and LM Studio, and the two agent-window commands that set
// up clients: adding to a configuration file and opening an install link (with fake xdg-mime and
// opener programs that record what they were asked).
#include <gtest/gtest.h>

#include "agent/client_commands.hpp"
#include "agent/client_install_links.hpp"
#include "agent/client_registry.hpp"
#include "base/bytes.hpp"
#include "base/url/percent_encode.hpp"
#include "tests/agent/client_home.hpp"

namespace quelt::agent {
namespace {

using testing::ClientHome;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

// The config value of a Cursor or LM Studio link, decoded.
nlohmann::json link_config(const std::string &link) {
  // The config value is taken to be the last parameter, so everything after the 8 characters of
  // "&config=" belongs to it. Percent decoding has to come before Base64 decoding, because the
  // padding and the symbols '+' and '/' travel as %3D, %2B and %2F.
  auto at = link.find("&config=");
  EXPECT_NE(at, std::string::npos) << link;
  std::string encoded = link.substr(at + 8);
  auto bytes = base64_decode(url::percent_decode(encoded));
  EXPECT_TRUE(bytes.ok()) << encoded;
  return nlohmann::json::parse(as_text(*bytes));
}

TEST(AgentClientLinks, LinksCarryTheServerRecord) {
  const fs::path shim = "/opt/quelt/quelt-mcp";
  // {"command":"/opt/quelt/quelt-mcp","args":[]} in Base64 ends in "=" padding.
  EXPECT_EQ(client_install_link("cursor", shim),
            "cursor://anysphere.cursor-deeplink/mcp/install?name=quelt-desktop&config="
            "eyJjb21tYW5kIjoiL29wdC9xdWVsdC9xdWVsdC1tY3AiLCJhcmdzIjpbXX0%3D");
  EXPECT_EQ(client_install_link("lmstudio", shim),
            "lmstudio://add_mcp?name=quelt-desktop&config="
            "eyJjb21tYW5kIjoiL29wdC9xdWVsdC9xdWVsdC1tY3AiLCJhcmdzIjpbXX0%3D");
  // VS Code takes no name and config parameters: the whole JSON record is percent-encoded after
  // the '?', hyphens included, so quelt-desktop appears as quelt%2Ddesktop. The loop below can
  // therefore decode everything after the prefix and compare it with vscode_server_json.
  EXPECT_EQ(client_install_link("vscode", shim),
            "vscode:mcp/install?%7B%22name%22%3A%22quelt%2Ddesktop%22%2C%22type%22%3A%22stdio%22%2C"
            "%22command%22%3A%22%2Fopt%2Fquelt%2Fquelt%2Dmcp%22%2C%22args%22%3A%5B%5D%7D");
  // Clients set up through a file or a typed command have no link, and ids match by exact case, so
  // "Cursor" gives nothing.
  for (const char *id : {"goose", "claude-desktop", "codex", "claude-code", "gemini", "Cursor", ""})
    EXPECT_EQ(client_install_link(id, shim), std::nullopt) << id;

  // Paths whose Base64 holds '+' and '/': only letters and digits stay unencoded, and the
  // record decodes back to the path.
  for (std::string path : {"/opt/Quelt App/quelt-mcp>?", "/opt/\xC3\xBF\xEF\xBF\xBE/quelt-mcp",
                           "/opt/a\"b\\c/quelt-mcp"}) {
    SCOPED_TRACE(path);
    for (const char *id : {"cursor", "lmstudio"}) {
      auto link = client_install_link(id, path);
      ASSERT_TRUE(link);
      std::string query = link->substr(link->find("&config=") + 8);
      // With '%' as the only symbol in the permitted set, a raw '+', '/' or '=' left in the value
      // would be found here.
      EXPECT_EQ(query.find_first_not_of(
                    "%0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                std::string::npos);
      EXPECT_EQ(link_config(*link),
                (nlohmann::json{{"command", path}, {"args", nlohmann::json::array()}}));
    }
    auto vscode = client_install_link("vscode", path);
    ASSERT_TRUE(vscode);
    EXPECT_EQ(url::percent_decode(vscode->substr(std::string("vscode:mcp/install?").size())),
              vscode_server_json(path));
  }
  // Makes sure the sample path really exercises both symbols: its bytes BF EF BF form one Base64
  // group, which encodes as "v++/". Without such a path the checks in the loop could pass on
  // letters and digits alone.
  std::string sample = *client_install_link("cursor", "/opt/\xC3\xBF\xEF\xBF\xBE/quelt-mcp");
  EXPECT_NE(sample.find("%2B"), std::string::npos) << sample;
  EXPECT_NE(sample.find("%2F"), std::string::npos) << sample;
  EXPECT_EQ(percent_encode_all("aZ9-._~+/= \\\""), "aZ9%2D%2E%5F%7E%2B%2F%3D%20%5C%22");
}

// Fake programs: xdg-mime answers the handler given, the opener records its one argument.
class ClientLinkOpenTest : public ::testing::Test {
 protected:
  // The script name is fixed, so a later call replaces the script that earlier queries run.
  // Arguments are appended to "asked", which lets a test see every question put to it, and an
  // empty handler prints nothing at all.
  platform::SchemeQuery xdg_mime(const std::string &handler, int exit_code = 0) {
    fs::path script = home_.home() / "fake-xdg-mime";
    write_text(script, "#!/bin/sh\necho \"$*\" >> '" + (home_.home() / "asked").string() + "'\n" +
                           (handler.empty() ? "" : "echo " + handler + "\n") + "exit " +
                           std::to_string(exit_code) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return {script.string(), std::chrono::milliseconds(20000)};
  }
  platform::LinkOpener opener() {
    fs::path script = home_.home() / "fake-opener";
    // The link is passed as data to '%s', since its own percent signs would be read as conversions
    // in a printf format. No newline is added, so the file can be compared with the link byte for
    // byte.
    write_text(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened_path().string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    return {script.string(), std::chrono::milliseconds(20000)};
  }
  // The file exists only once the opener has run, so its absence proves that nothing was opened.
  fs::path opened_path() const { return home_.home() / "opened"; }

  ClientHome home_;
};

TEST_F(ClientLinkOpenTest, OpensOnlyWhenTheSchemeHasAnApp) {
  const fs::path shim = "/opt/Quelt App/quelt-mcp";
  EXPECT_TRUE(open_install_link("cursor", shim, opener(), xdg_mime("cursor.desktop")).ok());
  EXPECT_EQ(read_text(opened_path()), *client_install_link("cursor", shim));
  EXPECT_EQ(read_text(home_.home() / "asked"), "query default x-scheme-handler/cursor\n");
  // The link recorded by the first open must go, or the checks below that the opener did not run
  // would find it.
  fs::remove(opened_path());

  // No application for the scheme: the opener is not started.
  for (auto query : {xdg_mime(""), xdg_mime("", 1)}) {
    auto opened = open_install_link("vscode", shim, opener(), query);
    EXPECT_EQ(opened.error(), "no app is registered for this link; is the client installed?");
    EXPECT_FALSE(fs::exists(opened_path()));
  }

  // Without xdg-mime the desktop cannot tell; the opener decides.
  platform::SchemeQuery missing{(home_.home() / "no-such-program").string(),
                                std::chrono::milliseconds(20000)};
  EXPECT_TRUE(open_install_link("lmstudio", shim, opener(), missing).ok());
  EXPECT_EQ(read_text(opened_path()), *client_install_link("lmstudio", shim));

  // With this query a link would go straight to the opener, so these two errors come from the
  // client id and the absent shim path, not from a handler lookup.
  EXPECT_EQ(open_install_link("codex", shim, opener(), missing).error(),
            "codex has no install link");
  EXPECT_EQ(open_install_link("cursor", std::nullopt, opener(), missing).error(),
            "quelt-mcp not found");
}

TEST(AgentClientCommands, AddNeedsTheShimFile) {
  ClientHome home;
  fs::path shim = home.home() / "bin" / "quelt-mcp";
  EXPECT_EQ(add_to_client("codex", std::nullopt, home.env()).error(), "quelt-mcp not found");
  EXPECT_EQ(add_to_client("codex", shim, home.env()).error(), shim.string() + " does not exist");
  // Both refusals come before anything is written: not even the client's folder has been made.
  EXPECT_FALSE(fs::exists(home.home() / ".codex"));

  // An empty file without execute permission is enough, because the command asks only that the
  // shim exists.
  write_text(shim, "");
  auto added = add_to_client("codex", shim, home.env());
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(*added, (home.home() / ".codex/config.toml").string());
  EXPECT_EQ(add_to_client("cursor", shim, home.env()).error(),
            "cursor is not set up through a config file");
  for (const auto &row : list_agent_clients(shim, home.env())) {
    if (row["id"] == "codex") {
      EXPECT_EQ(row["configured"], true);
    }
  }
}

}  // namespace
}  // namespace quelt::agent
