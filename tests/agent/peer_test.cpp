// Naming and finding the agent socket, and identifying the program behind a connection: the
// socket's user part, the socket folder's checks, interpreter and display names, and a real
// process tree in which this test program starts a stand-in quelt-mcp.
#include "agent/peer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/agent_socket.hpp"
#include "platform/process_info.hpp"
#include "tests/agent/relay_process.hpp"
#include "tests/support/fake_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::agent {
namespace {

namespace fs = std::filesystem;

TEST(AgentSocketName, UserPartTable) {
  struct Case {
    const char *user;
    const char *part;
  } cases[] = {
      {"build user", "build_user"},
      {"caf\u00e9 au lait", "caf__au_lait"},
      {"J\u00f6rg M\u00fcller", "J_rg_M_ller"},
      {"dom.user", "dom_user"},
      {"dev's.pc", "dev_s_pc"},
      {"a_b-C9", "a_b-C9"},
      {"x\U0001F600y", "x_y"},
      {"", ""},
      {"bad\xFFname", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(platform::sanitize_pipe_user(c.user), c.part) << c.user;
  EXPECT_EQ(platform::agent_pipe_name_for("build user"),
            "com.wextaldb.quelt.desktop.agent.build_user");
  EXPECT_EQ(platform::agent_pipe_name_for(""), "com.wextaldb.quelt.desktop.agent.");
  EXPECT_EQ(platform::agent_pipe_name(),
            platform::agent_pipe_name_for(platform::current_account_name()));
}

TEST(AgentSocketName, FolderRuleAndChecks) {
  using testing_support::env_of;
  EXPECT_EQ(platform::agent_socket_folder(env_of({{"XDG_RUNTIME_DIR", "/run/user/5"}}), 5),
            "/run/user/5/com.wextaldb.quelt.desktop");
  EXPECT_EQ(platform::agent_socket_folder(env_of({{"TMPDIR", "/var/tmp"}}), 5),
            "/var/tmp/com.wextaldb.quelt.desktop-5");
  EXPECT_EQ(platform::agent_socket_folder(env_of({{"XDG_RUNTIME_DIR", "relative"}}), 7),
            "/tmp/com.wextaldb.quelt.desktop-7");

  testing_support::TempDir dir("agent-socket");
  uid_t me = ::geteuid();
  auto env = env_of({{"XDG_RUNTIME_DIR", dir.path().string()}});
  auto path = platform::agent_socket_path(true, env);
  ASSERT_TRUE(path.ok()) << path.error();
  fs::path folder = dir / "com.wextaldb.quelt.desktop";
  EXPECT_EQ(*path, folder / platform::agent_pipe_name());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::chmod(folder.c_str(), 0750);
  auto open_folder = platform::check_agent_socket_folder(folder, me, false);
  ASSERT_FALSE(open_folder.ok());
  EXPECT_NE(open_folder.error().find("lets other users in"), std::string::npos);
  EXPECT_FALSE(platform::check_agent_socket_folder(folder, me + 1, false).ok());
  ::chmod(folder.c_str(), 0700);
  fs::create_directory_symlink(folder, dir / "link");
  auto linked = platform::check_agent_socket_folder(dir / "link", me, true);
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().find("symbolic link"), std::string::npos);
  EXPECT_FALSE(
      platform::agent_socket_path(false, env_of({{"XDG_RUNTIME_DIR", (dir / "none").string()}}))
          .ok());
}

TEST(AgentPeer, NamesAndStatText) {
  const char *interpreters[] = {"python3.12", "Python", "node-18", "bash-5.2",
                                "node",       "uvx",    "env"};
  for (const char *name : interpreters) EXPECT_TRUE(is_interpreter_name(name)) << name;
  const char *programs[] = {"Code", "node-lts", "claude", "python3x", "quelt-mcp"};
  for (const char *name : programs) EXPECT_FALSE(is_interpreter_name(name)) << name;
  EXPECT_EQ(program_display_name("/opt/Foo.app/bin/run"), "Foo");
  EXPECT_EQ(program_display_name("/opt/.app/bin/run"), "run");
  EXPECT_EQ(program_display_name("/usr/bin/python3.12"), "python3");
  EXPECT_EQ(program_display_name("/"), "?");
  EXPECT_EQ(program_label("/opt/tools/code"), "code (/opt/tools/code)");

  auto stat = platform::parse_process_stat(
      "123 (a (b) c) S 77 1 1 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 9876 1000 10\n");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->parent, 77);
  EXPECT_EQ(stat->start_ticks, 9876u);
  EXPECT_FALSE(platform::parse_process_stat("garbage").has_value());
  EXPECT_TRUE(platform::same_path("/a//b/./c/", "/a/b/c"));
  EXPECT_FALSE(platform::same_path("/a/b/C", "/a/b/c"));
}

std::string sha256sum(const fs::path &file) {
  std::string command = "sha256sum '" + file.string() + "'";
  FILE *p = ::popen(command.c_str(), "r");
  if (!p) return {};
  char buf[200] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  return std::string(buf, n).substr(0, 64);
}

TEST(AgentPeer, RealProcessTree) {
  testing_support::TempDir dir("agent-peer");
  fs::path folder = dir / "shell";
  fs::create_directories(folder);
  fs::copy_file(QUELT_FAKE_RELAY, folder / "quelt-mcp");
  fs::copy_file(QUELT_FAKE_RELAY, folder / "quelt-mcp2");
  fs::create_directories(dir / "other");
  fs::copy_file(QUELT_FAKE_RELAY, dir / "other" / "quelt-mcp");

  // The stand-in waits for a line before it connects, so the test can identify it.
  testing::RelayProcess good;
  ASSERT_TRUE(good.start((folder / "quelt-mcp").string(), {"/nonexistent", "wait"}));
  auto identity = identify_client(good.pid(), folder);
  ASSERT_TRUE(identity.ok()) << identity.error();
  fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(identity->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(identity->path, self);
  EXPECT_EQ(identity->name, self.stem().string());
  EXPECT_FALSE(identity->interpreter);
  EXPECT_FALSE(identity->launched_by.has_value());
  auto signer = file_signer(identity->path);
  ASSERT_TRUE(signer);
  EXPECT_EQ(signer->id, "sha256:" + sha256sum(self));
  EXPECT_EQ(signer->name, self.filename().string());

  struct Refused {
    fs::path program;
  } refused[] = {{folder / "quelt-mcp2"}, {dir / "other" / "quelt-mcp"}};
  for (const auto &r : refused) {
    testing::RelayProcess bad;
    ASSERT_TRUE(bad.start(r.program.string(), {"/nonexistent", "wait"}));
    auto refusal = identify_client(bad.pid(), folder);
    ASSERT_FALSE(refusal.ok());
    EXPECT_EQ(refusal.error(), "connection from " + r.program.string() + " instead of " +
                                   (folder / "quelt-mcp").string());
  }
  EXPECT_EQ(identify_client(999999999, folder).error(), "cannot read the connecting program");
  // A shell folder without quelt-mcp refuses every client.
  EXPECT_FALSE(identify_client(good.pid(), dir / "other" / "missing").ok());
}

}  // namespace
}  // namespace quelt::agent
