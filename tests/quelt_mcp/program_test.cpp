// The quelt-mcp program itself: its one option, and how it ends when it finds no shell to
// connect to or to start. A copy of the program in a folder of the test's own stands beside
// whatever shell the case needs; the agent socket's folder is the test's as well.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::mcp {
namespace {

namespace fs = std::filesystem;

struct Run {
  int code = -1;
  std::string output;  // standard output and standard error together
};

// Runs `program` with `args`, the agent socket's folder below `runtime`.
Run run(const fs::path &program, const fs::path &runtime, std::vector<std::string> args) {
  std::vector<std::string> argv{"/bin/sh", "-c",
                                "XDG_RUNTIME_DIR=\"$1\"; export XDG_RUNTIME_DIR; shift; "
                                "exec \"$0\" \"$@\" 2>&1",
                                program.string(), runtime.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto done = platform::run_program(
      {.argv = argv, .time_limit = std::chrono::seconds(30), .output_limit = 1 << 16});
  if (!done.ok() || !done->exit_status) return {};
  return {*done->exit_status, done->output};
}

// A copy of quelt-mcp in a fresh folder.
struct ProgramCopy {
  testing_support::TempDir dir{"quelt-mcp"};
  fs::path folder = fs::canonical(dir.path());
  fs::path program = folder / "quelt-mcp";
  ProgramCopy() { fs::copy_file(QUELT_MCP_PROGRAM, program); }
};

TEST(QueltMcpProgram, VersionIsTheOnlyOption) {
  ProgramCopy copy;
  for (const auto &args :
       std::vector<std::vector<std::string>>{{"--version"}, {"--version", "--help"}}) {
    auto done = run(copy.program, copy.folder, args);
    EXPECT_EQ(done.code, 0);
    EXPECT_EQ(done.output, "quelt-mcp 0.1.0\n");
  }
  // Anything else runs the relay, which here finds no shell.
  const std::string none =
      "[quelt-mcp] Quelt Desktop is not running and was not found next to "
      "quelt-mcp in " +
      copy.folder.string() + "\n";
  for (const auto &args :
       std::vector<std::vector<std::string>>{{}, {"--VERSION"}, {"-v"}, {"x", "--version"}}) {
    auto done = run(copy.program, copy.folder, args);
    EXPECT_EQ(done.code, 1) << testing::PrintToString(args);
    EXPECT_EQ(done.output, none) << testing::PrintToString(args);
  }
}

TEST(QueltMcpProgram, LooksForTheShellInTheFolderOfItsLinksTarget) {
  ProgramCopy copy;
  testing_support::TempDir elsewhere("quelt-mcp-link");
  // A shell beside the link does not count: the program's folder is its target's.
  std::ofstream(elsewhere / "quelt-desktop") << "#!/bin/sh\n";
  fs::permissions(elsewhere / "quelt-desktop", fs::perms::owner_all);
  fs::create_symlink(copy.program, elsewhere / "quelt-mcp");
  auto done = run(elsewhere / "quelt-mcp", copy.folder, {});
  EXPECT_EQ(done.code, 1);
  EXPECT_EQ(done.output,
            "[quelt-mcp] Quelt Desktop is not running and was not found next to "
            "quelt-mcp in " +
                copy.folder.string() + "\n");
}

TEST(QueltMcpProgram, ReportsAShellThatCannotBeStarted) {
  ProgramCopy copy;
  const fs::path shell = copy.folder / "Quelt";
  std::ofstream(shell) << "not a program\n";
  fs::permissions(shell, fs::perms::owner_read | fs::perms::owner_write);
  auto done = run(copy.program, copy.folder, {});
  EXPECT_EQ(done.code, 1);
  EXPECT_EQ(done.output, "[quelt-mcp] starting " + shell.string() + "\n[quelt-mcp] starting " +
                             shell.string() + " failed: Permission denied (os error 13)\n");
}

}  // namespace
}  // namespace quelt::mcp
