// quelt-mcp's end of the agent socket: the server check against quelt-mcp's own folder, with
// this test program as the socket's server, and the search for the shell beside quelt-mcp.
#include "quelt-mcp/agent_connection.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>

#include "platform/folders.hpp"
#include "quelt-mcp/desktop_start.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::mcp {
namespace {

namespace fs = std::filesystem;

// A socket that this process listens on (connections wait in its backlog, never accepted).
UniqueFd listen_at(const fs::path &path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd.get(), 8), 0);
  return fd;
}

TEST(AgentConnection, KeepsOnlyAServerFromItsOwnFolder) {
  testing_support::TempDir dir("quelt-mcp");
  const fs::path socket = dir / "agent.sock";
  auto listener = listen_at(socket);
  auto here = platform::executable_dir();
  ASSERT_TRUE(here.ok());
  auto exe = fs::read_symlink("/proc/self/exe");

  // This program serves the socket: it passes for its own folder, also when that folder is
  // reached through a link or spelled with a trailing separator.
  auto kept = connect_agent_socket(socket, *here);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_TRUE(kept->valid());
  fs::create_directory_symlink(*here, dir / "link");
  EXPECT_TRUE(connect_agent_socket(socket, dir / "link").ok());
  EXPECT_TRUE(connect_agent_socket(socket, here->string() + "/").ok());

  // From any other folder (also one that does not exist) the server's full path is named.
  const std::string mismatch =
      socket.string() + " belongs to " + exe.string() + " , not to Quelt next to quelt-mcp";
  for (const fs::path &other : {dir.path(), dir / "gone", fs::path()}) {
    auto refused = connect_agent_socket(socket, other);
    ASSERT_FALSE(refused.ok()) << other;
    EXPECT_EQ(refused.error(), mismatch);
  }

  // Nobody serving the socket: the system's error, with its number.
  listener.reset();
  auto absent = connect_agent_socket(socket, *here);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), socket.string() + ": Connection refused (os error 111)");
  fs::remove(socket);
  absent = connect_agent_socket(socket, *here);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), socket.string() + ": No such file or directory (os error 2)");
}

TEST(AgentConnection, OwnFolderIsTheFolderOfTheRunningProgram) {
  auto folder = own_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, fs::canonical("/proc/self/exe").parent_path());
}

TEST(DesktopStart, FindsQueltBeforeQueltDesktop) {
  struct Case {
    std::vector<std::string> files, folders, links;  // links point nowhere
    std::string found;                               // empty: none
  } cases[] = {
      {{"Quelt", "quelt-desktop"}, {}, {}, "Quelt"},
      {{"quelt-desktop"}, {}, {}, "quelt-desktop"},
      {{"quelt-desktop"}, {"Quelt"}, {}, "quelt-desktop"},  // a folder does not count
      {{"quelt-desktop"}, {}, {"Quelt"}, "quelt-desktop"},  // nor a broken link
      {{}, {"quelt-desktop"}, {}, ""},
      {{"quelt-desktop.exe", "quelt"}, {}, {}, ""},
  };
  for (const auto &c : cases) {
    testing_support::TempDir dir("quelt-mcp");
    for (const auto &f : c.files) std::ofstream(dir / f) << "#!/bin/sh\n";
    for (const auto &f : c.folders) fs::create_directory(dir / f);
    for (const auto &f : c.links) fs::create_symlink(dir / "nowhere", dir / f);
    auto found = find_desktop_program(dir.path());
    if (c.found.empty()) {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error(),
                "Quelt Desktop is not running and was not found next to "
                "quelt-mcp in " +
                    dir.path().string());
    } else {
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_EQ(*found, dir / c.found);
    }
  }
}

}  // namespace
}  // namespace quelt::mcp
