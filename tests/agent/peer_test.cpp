// Naming and finding the agent socket, and identifying the program behind a connection: the
// socket's user part, the socket folder's checks, interpreter and display names, and a real
// process tree in which this test program starts a stand-in quelt-mcp.
#include "agent/peer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/agent_socket.hpp"
#include "platform/process_info.hpp"
#include "tests/agent/relay_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::agent {
namespace {

namespace fs = std::filesystem;

TEST(AgentSocketName, UserPartTable) {
  // Letters, digits, underscore and hyphen stay; any other character in these rows becomes one
  // underscore per code point, not per byte. The accented e takes two bytes and the emoji four,
  // yet each gives one underscore. A name that is not valid UTF-8 gives an empty part.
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
  // The name used at run time must come from the same rule, so that both ends of the socket arrive
  // at the same one.
  EXPECT_EQ(platform::agent_pipe_name(),
            platform::agent_pipe_name_for(platform::current_account_name()));
}

TEST(AgentSocketName, FolderRuleAndChecks) {
  using testing_support::env_of;
  // A runtime folder belongs to one user, so the user id is not added. TMPDIR and /tmp can be
  // shared, so there the folder name ends in the id. A relative XDG_RUNTIME_DIR is ignored and,
  // with no TMPDIR set, /tmp is used.
  EXPECT_EQ(platform::agent_socket_folder(env_of({{"XDG_RUNTIME_DIR", "/run/user/5"}}), 5),
            "/run/user/5/com.wextaldb.quelt.desktop");
  EXPECT_EQ(platform::agent_socket_folder(env_of({{"TMPDIR", "/var/tmp"}}), 5),
            "/var/tmp/com.wextaldb.quelt.desktop-5");
  EXPECT_EQ(platform::agent_socket_folder(env_of({{"XDG_RUNTIME_DIR", "relative"}}), 7),
            "/tmp/com.wextaldb.quelt.desktop-7");

  testing_support::TempDir dir("agent-socket");
  uid_t me = ::geteuid();
  // The environment is passed in, so the test works in its own temporary folder and leaves the
  // user's real socket folder alone.
  auto env = env_of({{"XDG_RUNTIME_DIR", dir.path().string()}});
  // With true the missing folder is created, as the stat below confirms. The last check passes
  // false under a parent that does not exist and has to fail.
  auto path = platform::agent_socket_path(true, env);
  ASSERT_TRUE(path.ok()) << path.error();
  fs::path folder = dir / "com.wextaldb.quelt.desktop";
  EXPECT_EQ(*path, folder / platform::agent_pipe_name());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::chmod(folder.c_str(), 0750);
  // Mode 0750 gives the group read and search access, which is enough for a refusal even though
  // others still have none.
  auto open_folder = platform::check_agent_socket_folder(folder, me, false);
  ASSERT_FALSE(open_folder.ok());
  EXPECT_NE(open_folder.error().find("lets other users in"), std::string::npos);
  EXPECT_FALSE(platform::check_agent_socket_folder(folder, me + 1, false).ok());
  ::chmod(folder.c_str(), 0700);
  // The link leads to a folder that is back at mode 0700 and has the right owner, so what is
  // refused is the link itself. The check must look at the link and not follow it.
  fs::create_directory_symlink(folder, dir / "link");
  auto linked = platform::check_agent_socket_folder(dir / "link", me, true);
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().find("symbolic link"), std::string::npos);
  EXPECT_FALSE(
      platform::agent_socket_path(false, env_of({{"XDG_RUNTIME_DIR", (dir / "none").string()}}))
          .ok());
}

TEST(AgentPeer, NamesAndStatText) {
  // A version at the end is ignored, with or without a hyphen, and so is letter case: python3.12,
  // node-18 and Python all count. The second list holds near misses, where the ending is no
  // version: node-lts and python3x.
  const char *interpreters[] = {"python3.12", "Python", "node-18", "bash-5.2",
                                "node",       "uvx",    "env"};
  for (const char *name : interpreters) EXPECT_TRUE(is_interpreter_name(name)) << name;
  const char *programs[] = {"Code", "node-lts", "claude", "python3x", "quelt-mcp"};
  for (const char *name : programs) EXPECT_FALSE(is_interpreter_name(name)) << name;
  // A folder ending in .app gives the name, unless nothing stands before the ending; then the file
  // name is used. The file name loses its last extension, so python3.12 becomes python3. A path
  // without a file name gives "?".
  EXPECT_EQ(program_display_name("/opt/Foo.app/bin/run"), "Foo");
  EXPECT_EQ(program_display_name("/opt/.app/bin/run"), "run");
  EXPECT_EQ(program_display_name("/usr/bin/python3.12"), "python3");
  EXPECT_EQ(program_display_name("/"), "?");
  EXPECT_EQ(program_label("/opt/tools/code"), "code (/opt/tools/code)");

  // The program name may itself hold spaces and brackets, so the fields have to be counted from
  // the last closing bracket: S is field 3, the parent 77 is field 4 and the start time 9876 is
  // field 22.
  auto stat = platform::parse_process_stat(
      "123 (a (b) c) S 77 1 1 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 9876 1000 10\n");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->parent, 77);
  EXPECT_EQ(stat->start_ticks, 9876u);
  EXPECT_FALSE(platform::parse_process_stat("garbage").has_value());
  // Doubled slashes, a dot step and a trailing slash make no difference, but letter case does.
  EXPECT_TRUE(platform::same_path("/a//b/./c/", "/a/b/c"));
  EXPECT_FALSE(platform::same_path("/a/b/C", "/a/b/c"));
}

// Gets the hash from the system's own tool, so the expected value does not depend on the code
// under test. The output starts with 64 hex digits, which are cut out. The path is put in single
// quotes and must not contain one. Empty when the tool cannot be started.
std::string sha256sum(const fs::path &file) {
  std::string command = "sha256sum '" + file.string() + "'";
  FILE *p = ::popen(command.c_str(), "r");
  if (!p) return {};
  char buf[200] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  return std::string(buf, n).substr(0, 64);
}

// The child of `parent` that runs `program` (the relay the stand-in client starts); none when
// it does not come within 20 s.
std::optional<pid_t> child_running(pid_t parent, const fs::path &program) {
  std::optional<pid_t> found;
  testing_support::eventually(
      [&] {
        for (const auto &entry : fs::directory_iterator("/proc")) {
          const std::string name = entry.path().filename().string();
          // Process folders have purely numeric names; this also keeps stoi from throwing on the
          // other entries.
          if (name.find_first_not_of("0123456789") != std::string::npos) continue;
          pid_t pid = std::stoi(name);
          auto stat = platform::process_stat(pid);
          // A process can end between the listing and this read, so one that cannot be read is
          // passed over.
          if (!stat || stat->parent != parent) continue;
          auto image = platform::process_image_path(pid);
          // The parent alone is not enough: between fork and exec the child still runs its
          // parent's program. Waiting for the image makes sure that the relay itself is found.
          if (image.ok() && platform::same_path(*image, program)) found = pid;
          if (found) return true;
        }
        return false;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(5));
  return found;
}

TEST(AgentPeer, RealProcessTree) {
  testing_support::TempDir dir("agent-peer");
  fs::path folder = fs::canonical(dir.path()) / "shell";
  fs::create_directories(folder);
  // The three copies have the same content and differ in name or folder only, so the refusals
  // below rest on where the program lies and not on its bytes.
  fs::copy_file(QUELT_FAKE_RELAY, folder / "quelt-mcp");
  fs::copy_file(QUELT_FAKE_RELAY, folder / "quelt-mcp2");
  fs::create_directories(dir / "other");
  fs::copy_file(QUELT_FAKE_RELAY, dir / "other" / "quelt-mcp");

  // The stand-in client starts the stand-in relay, which waits for a line before it connects,
  // so the test can identify it.
  const fs::path client = fs::canonical(QUELT_FAKE_CLIENT);
  testing::RelayProcess good;
  ASSERT_TRUE(good.start((folder / "quelt-mcp").string(), {"/nonexistent", "wait"}, client));
  // The started process is the client, so the relay has to be looked up as its child.
  auto relay = child_running(good.pid(), folder / "quelt-mcp");
  ASSERT_TRUE(relay) << "the client's relay did not start";
  // The relay's pid goes in and the client comes out: the identity is that of the parent process,
  // as the pid and path checks confirm.
  auto identity = identify_client(*relay, folder);
  ASSERT_TRUE(identity.ok()) << identity.error();
  EXPECT_EQ(identity->pid, static_cast<std::uint32_t>(good.pid()));
  EXPECT_EQ(identity->path, client);
  EXPECT_EQ(identity->name, client.stem().string());
  EXPECT_FALSE(identity->interpreter);
  EXPECT_FALSE(identity->launched_by.has_value());
  auto signer = file_signer(identity->path);
  ASSERT_TRUE(signer);
  EXPECT_EQ(signer->id, "sha256:" + sha256sum(client));
  EXPECT_EQ(signer->name, client.filename().string());

  // One has the right folder but a wrong name, the other the right name in a wrong folder. Both
  // run without a client in between, so their own pid is the connecting one.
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
  // This pid is above the highest one Linux hands out, so no such process can exist.
  EXPECT_EQ(identify_client(999999999, folder).error(), "cannot read the connecting program");
  // A shell folder without quelt-mcp refuses every client.
  EXPECT_FALSE(identify_client(*relay, dir / "other" / "missing").ok());
}

// The cache reads a file once while it stays the same; a change of content (a new key), another
// file and a file that fell out of the bounded cache are read again.
TEST(AgentPeer, SignerCacheReadsAFileOncePerVersion) {
  testing_support::TempDir dir("agent-signers");
  const fs::path a = dir / "a", b = dir / "b";
  std::ofstream(a) << "first";
  std::ofstream(b) << "other";
  // A rewrite of the same size in place leaves size and inode as they were, so the time has to
  // tell the versions apart. Each write is therefore followed by this wait before the cache looks
  // at the file.
  ASSERT_TRUE(testing::change_time_passed(a));
  ASSERT_TRUE(testing::change_time_passed(b));
  // Room for one file: the look at b pushes a out, so the last step reads a again and the count
  // goes from 3 to 4.
  SignerCache cache(1);
  struct Step {
    const char *what;
    fs::path file;
    const char *content;  // written before the look when not null
    size_t reads;         // files read after the look
  } steps[] = {
      {"first look", a, nullptr, 1},
      {"unchanged", a, nullptr, 1},
      {"same size, new content", a, "fir5t", 2},
      {"new content, unchanged", a, nullptr, 2},
      {"another file", b, nullptr, 3},
      {"the first file went out", a, nullptr, 4},
  };
  for (const auto &step : steps) {
    if (step.content) {
      // The temporary stream is closed at the end of this statement, so the new content is in the
      // file before the cache looks.
      std::ofstream(step.file) << step.content;
      ASSERT_TRUE(testing::change_time_passed(step.file)) << step.what;
    }
    auto signer = cache.signer(step.file);
    ASSERT_TRUE(signer) << step.what;
    EXPECT_EQ(signer->name, step.file.filename().string()) << step.what;
    // The hash is worked out anew in each step, so an old entry served for "fir5t" would show up
    // here as well as in the count.
    EXPECT_EQ(signer->id, "sha256:" + sha256sum(step.file)) << step.what;
    EXPECT_EQ(cache.files_read(), step.reads) << step.what;
  }
  EXPECT_FALSE(cache.signer(dir / "missing"));
}

TEST(AgentPeer, AppImageStandsForTheProgramOnlyWhenItRunsFromTheImageMount) {
  testing_support::TempDir dir("agent-appimage");
  fs::path mount = *platform::canonical_form(dir.path()) / "mount_Ab12";
  fs::path spaced = *platform::canonical_form(dir.path()) / "with space";
  fs::create_directories(mount / "usr" / "bin");
  fs::create_directories(spaced);
  // Builds one line in the format of /proc/self/mountinfo: the mount point is the fifth field, and
  // the file system type follows the lone hyphen.
  auto line = [](const std::string &point, const std::string &type) {
    return "812 35 0:71 / " + point + " ro,nosuid,nodev shared:4 - " + type +
           " Tool.AppImage ro,user_id=1000\n";
  };
  const std::string root = "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n";
  const std::string fuse_mount = root + line(mount.string(), "fuse.Tool.AppImage");
  // The claim counts only if the folder is itself a mount point of a FUSE type and the program
  // lies below it. Each refused row breaks a part of this. The table writes a space as \040, which
  // has to be decoded before comparing, and mount_Ab12x shows that a bare prefix match is not
  // enough.
  struct Case {
    const char *what;
    fs::path exe, app_dir;
    std::string table;
    bool honoured;
  } cases[] = {
      {"inside the image mount", mount / "usr" / "bin" / "tool", mount, fuse_mount, true},
      {"APPDIR with a trailing separator", mount / "AppRun", mount.string() + "/", fuse_mount,
       true},
      {"mount point with an escaped space", spaced / "tool", spaced,
       root + line(dir.path().string() + "/with\\040space", "fuse"), true},
      {"outside the mount", "/usr/bin/python3", mount, fuse_mount, false},
      {"the mount point itself", mount, mount, fuse_mount, false},
      {"a name that only starts like the mount", mount.string() + "x/tool", mount, fuse_mount,
       false},
      {"APPDIR a plain folder", "/usr/bin/python3", "/usr", root, false},
      {"APPDIR on another file system type", mount / "tool", mount,
       root + line(mount.string(), "ext4"), false},
      {"APPDIR inside a FUSE mount but not its mount point", mount / "usr" / "bin" / "tool",
       mount / "usr", fuse_mount, false},
      {"relative APPDIR", mount / "tool", "mount_Ab12", fuse_mount, false},
      {"missing APPDIR", mount / "tool", dir / "gone", fuse_mount, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(runs_from_app_image(c.exe, c.app_dir, c.table), c.honoured) << c.what;
}

// A parent with APPIMAGE naming another program and APPDIR naming a folder that holds its own
// executable (but is no image mount) is identified as itself.
TEST(AgentPeer, AClaimedAppImageIsIgnored) {
  testing_support::TempDir dir("agent-appimage-claim");
  fs::path folder = dir / "shell";
  fs::create_directories(folder);
  fs::copy_file(QUELT_FAKE_RELAY, folder / "quelt-mcp");
  // /bin/sh is often a symbolic link, while the identity names the resolved program, so the
  // resolved path is what the end of the test compares.
  fs::path shell = *platform::canonical_form("/bin/sh");
  fs::path allowed = *platform::canonical_form(QUELT_FAKE_RELAY);

  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  // The shell runs the stand-in as a child (the trailing command keeps it from exec'ing it).
  std::string relay = (folder / "quelt-mcp").string();
  std::string image = "APPIMAGE=" + allowed.string();
  std::string app_dir = "APPDIR=" + shell.parent_path().string();
  // The first argument after the command text becomes $0, so the relay's path reaches the shell
  // without any quoting of its own.
  std::vector<std::string> args{"sh", "-c", "\"$0\" /nonexistent wait; exit 0", relay};
  // These arrays point into the strings above, which must stay alive and unchanged until the
  // spawn. The environment holds just the two claims, and both lists end with a null pointer.
  std::vector<char *> argv, envp{image.data(), app_dir.data(), nullptr};
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t sh = -1;
  ASSERT_EQ(::posix_spawn(&sh, shell.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);

  // The stand-in: the shell's child, once it is running.
  pid_t child = -1;
  testing_support::eventually([&] {
    // The kernel lists children per thread; the shell's main thread has the same id as its
    // process.
    std::ifstream children("/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) +
                           "/children");
    if (!(children >> child)) child = -1;
    if (child > 0) {
      auto exe = platform::process_image_path(child);
      // Right after the fork the child still runs the shell's program, so it is dropped here and
      // the next round looks again.
      if (!exe.ok() || exe->filename() != "quelt-mcp") child = -1;
    }
    return child > 0;
  });
  ASSERT_GT(child, 0) << "the stand-in under the shell did not start within 20 s";
  auto identity = identify_client(child, folder);
  ::close(in[1]);  // the stand-in's wait ends; it fails to connect and the shell exits
  ::waitpid(sh, nullptr, 0);
  ASSERT_TRUE(identity.ok()) << identity.error();
  EXPECT_EQ(identity->path, shell);
  EXPECT_TRUE(identity->interpreter);
}

}  // namespace
}  // namespace quelt::agent
