// The link opener against a fake opener script that records what it was given.
#include "platform/link_opener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using quelt::platform::LinkOpener;
using quelt::platform::open_link_with;

// Gives each test a scratch folder holding the fake opener script and the record it writes. A test
// calls fake(), opens a link with the result, then reads record().
class LinkOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quelt-link-opener-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A fake opener: records its arguments, its standard streams, its session and its open
  // descriptors, then exits with `exit_code` after `sleep_seconds`.
  LinkOpener fake(int exit_code, int sleep_seconds = 0) {
    // Every call rewrites this one script, so an opener from an earlier call would run with the
    // newer exit code and delay.
    const fs::path script = dir_ / "fake-opener";
    std::ofstream out(script);
    // The record is complete before the sleep starts. $$ stays the script's own process id even
    // inside $(...), so the descriptors listed are the script's. In /proc/PID/stat field 1 is the
    // process id and field 6 the session id; they are equal when the script leads its session.
    out << "#!/bin/sh\n"
        << "out='" << (dir_ / "record").string() << "'\n"
        << "echo \"argc=$#\" > \"$out\"\n"
        << "for a in \"$@\"; do printf 'arg=[%s]\\n' \"$a\" >> \"$out\"; done\n"
        << "for fd in 0 1 2; do echo \"fd$fd=$(readlink /proc/$$/fd/$fd)\" >> \"$out\"; done\n"
        << "echo \"leader=$(awk '{print ($6 == $1) ? \"yes\" : \"no\"}' /proc/$$/stat)\" >> "
           "\"$out\"\n"
        << "echo \"fds=$(ls /proc/$$/fd | sort -n | tr '\\n' ' ')\" >> \"$out\"\n"
        << "sleep " << sleep_seconds << "\n"
        << "exit " << exit_code << "\n";
    // Must come before the script is run: it flushes the text, and Linux refuses to execute a file
    // that is still open for writing.
    out.close();
    fs::permissions(script, fs::perms::owner_all);
    return LinkOpener{script.string(), std::chrono::milliseconds(5000)};
  }
  std::string record() const {
    std::ifstream in(dir_ / "record");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(LinkOpenerTest, LinkArrivesAsOneArgumentUnchanged) {
  // Spaces, quotes, a semicolon and two command substitutions: a shell on the way would split the
  // link or create the file pwned.
  const std::string link = "https://example.com/a b?q=\"x\"&y='z';$(touch pwned)`id`#f";
  ASSERT_TRUE(open_link_with(fake(0), link).ok());
  const std::string rec = record();
  EXPECT_NE(rec.find("argc=1\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("arg=[" + link + "]\n"), std::string::npos) << rec;
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(LinkOpenerTest, RunsDetachedWithStreamsOnDevNullAndNoInheritedDescriptors) {
  // A descriptor without O_CLOEXEC, at a number nothing else uses.
  const int opened = open("/dev/zero", O_RDONLY);
  ASSERT_GE(opened, 0);
  // dup2 leaves close-on-exec off on the copy, so 47 would reach the opener unless it is closed on
  // purpose.
  const int leaked = dup2(opened, 47);
  close(opened);
  ASSERT_EQ(leaked, 47);
  const auto status = open_link_with(fake(0), "mailto:a@example.com");
  // Closed before the assertion, which would return early on failure and leave 47 open for later
  // tests.
  close(leaked);
  ASSERT_TRUE(status.ok());
  const std::string rec = record();
  EXPECT_NE(rec.find("fd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("leader=yes\n"), std::string::npos) << rec;
  // Matches the start of the list only, as a shell may hold its script open at a higher number.
  EXPECT_NE(rec.find("fds=0 1 2 "), std::string::npos) << rec;
  EXPECT_EQ(rec.find(" 47 "), std::string::npos) << rec;
}

TEST_F(LinkOpenerTest, ExitStatusAndStartFailures) {
  auto failed = open_link_with(fake(4), "custom-client://install?x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no app is registered for this link; is the client installed?");

  auto missing = open_link_with(LinkOpener{(dir_ / "no-such-opener").string()}, "https://a/");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");

  // A bare name, unlike the path above, is looked up on PATH, yet the error text is the same.
  auto not_on_path = open_link_with(LinkOpener{"quelt-no-such-opener-program"}, "https://a/");
  ASSERT_FALSE(not_on_path.ok());
  EXPECT_EQ(not_on_path.error(), "No such file or directory");

  // The opener that exited with 4 left a record; without removing it the last check could not show
  // that nothing ran.
  fs::remove(dir_ / "record");
  // The length is given because a plain literal would end at the NUL: 10 bytes of address, the NUL
  // and the b make 12.
  auto nul = open_link_with(fake(0), std::string_view("https://a/\0b", 12));
  EXPECT_FALSE(nul.ok());
  EXPECT_FALSE(fs::exists(dir_ / "record"));
}

TEST_F(LinkOpenerTest, OpenerStillRunningAtTheLimitCountsAsStarted) {
  // The script would fail with 1 after 3 seconds, but the limit of 200 ms passes first, so that
  // exit status is not waited for. Finishing within 2 seconds proves it.
  LinkOpener slow = fake(1, 3);
  slow.wait_limit = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(open_link_with(slow, "https://example.com/").ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
