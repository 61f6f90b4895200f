// The agent settings file: which texts the reader takes and which give the defaults, the
// writer's exact bytes, and how a rejected file and a failed save are handled.
#include "agent/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.hpp"

namespace quelt::agent {
namespace {

namespace fs = std::filesystem;

// Checks the reader on literal texts and the writer on exact bytes, then both together through
// files in a temporary directory. The parser reports a bad text as a failed result; loading turns
// that into default settings, and saving reports its outcome as a Status. The file tests place and
// compare raw bytes with the two helpers here, in binary mode, so they do not depend on the code
// under test. An unopened file reads as an empty string.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line can already read the file. Existing content is replaced.
void write_file(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

constexpr const char *kEntry =
    R"({"name":"Code","path":"/opt/code/code","signerName":"code","signerId":"sha256:ab","addedAt":5})";

TEST(AgentSettingsReader, TextsThatGiveTheDefaults) {
  const std::string entry = kEntry;
  // One entry without its signerId spoils the whole text, even with a valid entry before it. The
  // time must be written as a non-negative integer: 1e2 is refused although it equals 100. Null
  // does not stand for an absent member, a repeated key is an error, and nothing but whitespace
  // may surround the object, not even a byte order mark. Bad UTF-8 is refused even inside an
  // unknown member.
  const char *cases[] = {
      "{\"allowed\":null}",
      "{\"allowed\":["
      "{\"name\":\"a\",\"path\":\"/a\",\"signerName\":\"s\",\"signerId\":\"i\",\"addedAt\":1},"
      "{\"name\":\"b\",\"path\":\"/b\",\"signerName\":\"s\",\"addedAt\":1}]}",
      "{\"allowed\":[{\"name\":\"a\",\"path\":\"/"
      "a\",\"signerName\":\"s\",\"signerId\":\"i\",\"addedAt\":-1}]}",
      "{\"allowed\":[{\"name\":\"a\",\"path\":\"/"
      "a\",\"signerName\":\"s\",\"signerId\":\"i\",\"addedAt\":1.5}]}",
      "{\"allowed\":[{\"name\":\"a\",\"path\":\"/"
      "a\",\"signerName\":\"s\",\"signerId\":\"i\",\"addedAt\":1e2}]}",
      "{\"allowed\":[],\"allowed\":[]}",
      "{\"recordPayloads\":null}",
      "{} {}",
      "{}x",
      "\xEF\xBB\xBF{}",
      "{\"recordPayloads\":true,\"x\":\"\xFF\"}",
      "[]",
      "",
  };
  for (const char *text : cases) EXPECT_FALSE(parse_agent_settings(text).ok()) << text;
}

TEST(AgentSettingsReader, AcceptedTexts) {
  auto empty = parse_agent_settings(" {} \n");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->allowed.empty());
  EXPECT_FALSE(empty->record_payloads);

  auto recording = parse_agent_settings(R"({"recordPayloads":true})");
  ASSERT_TRUE(recording.ok());
  EXPECT_TRUE(recording->record_payloads);
  EXPECT_TRUE(recording->allowed.empty());

  // Unknown keys are ignored; the same path twice keeps both entries in order.
  std::string two =
      std::string(R"({"other":[1],"allowed":[)") + kEntry + "," +
      R"({"name":"Code2","path":"/opt/code/code","signerName":"x","signerId":"y","addedAt":18446744073709551615,"extra":null}]})";
  // The second time is 2^64 - 1, the largest unsigned 64-bit value. Passing through a double would
  // round it to 2^64, so the exact match shows that it stays an integer.
  auto parsed = parse_agent_settings(two);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_EQ(parsed->allowed.size(), 2u);
  EXPECT_EQ(parsed->allowed[0].name, "Code");
  EXPECT_EQ(parsed->allowed[1].added_at, 18446744073709551615ull);
}

TEST(AgentSettingsWriter, BytesOfTheFile) {
  // Both members are written even at their defaults, and the text ends without a line feed.
  EXPECT_EQ(*agent_settings_text({}), "{\n  \"allowed\": [],\n  \"recordPayloads\": false\n}");
  AgentSettings s;
  s.record_payloads = true;
  s.allowed.push_back({"Agent \"X\"", "/opt/a\\b/agent", "Agent", "sha256:00", 1700000000123});
  EXPECT_EQ(*agent_settings_text(s),
            "{\n"
            "  \"allowed\": [\n"
            "    {\n"
            "      \"name\": \"Agent \\\"X\\\"\",\n"
            "      \"path\": \"/opt/a\\\\b/agent\",\n"
            "      \"signerName\": \"Agent\",\n"
            "      \"signerId\": \"sha256:00\",\n"
            "      \"addedAt\": 1700000000123\n"
            "    }\n"
            "  ],\n"
            "  \"recordPayloads\": true\n"
            "}");
  // The byte FF cannot occur in UTF-8, so the writer fails as a whole instead of storing an
  // altered path that would name another program.
  AgentSettings bad;
  bad.allowed.push_back({"x", fs::path(std::string("/opt/\xFF")), "x", "x", 0});
  EXPECT_FALSE(agent_settings_text(bad).ok());
}

TEST(AgentSettingsFile, SaveThenLoadAndFileMode) {
  testing_support::TempDir dir("agent-settings");
  // Neither level of this folder exists yet: loading from it gives defaults, and saving has to
  // create both.
  fs::path folder = dir.path() / "new" / "folder";
  EXPECT_TRUE(load_agent_settings(folder).allowed.empty());
  AgentSettings s;
  s.allowed.push_back({"Code", "/opt/code/code", "code", "sha256:ab", 5});
  ASSERT_TRUE(save_agent_settings(folder, s).ok());
  struct stat st {};
  ASSERT_EQ(::stat((folder / kSettingsFileName).c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(folder / "agent-access.json.tmp"));
  AgentSettings back = load_agent_settings(folder);
  ASSERT_EQ(back.allowed.size(), 1u);
  EXPECT_EQ(back.allowed[0].path, "/opt/code/code");
  EXPECT_EQ(read_file(folder / kSettingsFileName), *agent_settings_text(s));
}

TEST(AgentSettingsFile, InvalidFileIsKeptAsBadAndDefaultsUsed) {
  testing_support::TempDir dir("agent-settings");
  write_file(dir / kSettingsFileName, "{\"allowed\": nul");
  AgentSettings loaded = load_agent_settings(dir.path());
  EXPECT_TRUE(loaded.allowed.empty());
  EXPECT_FALSE(fs::exists(dir / kSettingsFileName));
  EXPECT_EQ(read_file(dir / "agent-access.json.bad"), "{\"allowed\": nul");

  // A file far larger than settings can be is not read into memory; it is set aside too.
  const std::string huge = "{\"allowed\": [], \"pad\": \"" + std::string(5u << 20, 'x') + "\"}";
  // This text is valid JSON and unknown keys such as pad are ignored, so its size alone, a little
  // over 5 MiB, makes the loader refuse it.
  write_file(dir / kSettingsFileName, huge);
  EXPECT_TRUE(load_agent_settings(dir.path()).allowed.empty());
  EXPECT_FALSE(fs::exists(dir / kSettingsFileName));
  // The earlier rejected file already had this name, so the matching size shows that the newer one
  // replaced it.
  EXPECT_EQ(read_file(dir / "agent-access.json.bad").size(), huge.size());
}

TEST(AgentSettingsFile, FailedSaveLeavesTheFileAlone) {
  testing_support::TempDir dir("agent-settings");
  write_file(dir / kSettingsFileName, "{}");
  // A directory at the temporary name makes the save fail whatever rights the test runs with; a
  // read-only folder would not stop a privileged user.
  fs::create_directory(dir / "agent-access.json.tmp");
  AgentSettings s;
  s.record_payloads = true;
  Status saved = save_agent_settings(dir.path(), s);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
  // The old bytes survive because the failure comes before the settings file itself is touched.
  EXPECT_EQ(read_file(dir / kSettingsFileName), "{}");
}

}  // namespace
}  // namespace quelt::agent
