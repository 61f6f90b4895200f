// The update channel read from the desktop settings text.
#include "app/update_channel.hpp"

#include <gtest/gtest.h>

#include "base/log_setup.hpp"

namespace quelt::app {
namespace {

TEST(UpdateChannel, KnownValuesPassOthersFallBackToBeta) {
  struct Case {
    const char *settings;
    const char *channel;
    const char *warning;  // nullptr: nothing logged
  } cases[] = {
      {R"({"updateChannel":"stable"})", "stable", nullptr},
      {R"({"updateChannel":"beta","other":1})", "beta", nullptr},
      {R"({})", "beta", nullptr},
      {R"({"updateChannel":null})", "beta", nullptr},
      {"not json", "beta", nullptr},
      {"[1,2]", "beta", nullptr},
      {R"({"updateChannel":"Stable"})", "beta",
       "WARN  quelt_desktop_lib::shell_update] unknown update channel \"Stable\", using beta"},
      {R"({"updateChannel":7})", "beta",
       "WARN  quelt_desktop_lib::shell_update] unknown update channel \"7\", using beta"},
  };
  // A value nested far too deep is refused on reading (writing it into the warning would
  // overflow the stack); one within the limit is only an unknown channel.
  const std::string deep =
      R"({"updateChannel":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string shallow =
      R"({"updateChannel":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(update_channel_from_settings(deep), "beta");
  {
    log::LogCapture capture(log::parse_log_filter("warn"));
    EXPECT_EQ(update_channel_from_settings(shallow), "beta");
    EXPECT_NE(capture.text().find("unknown update channel \"[[[["), std::string::npos);
  }
  for (auto &c : cases) {
    log::LogCapture capture(log::parse_log_filter("warn"));
    EXPECT_EQ(update_channel_from_settings(c.settings), c.channel) << c.settings;
    if (c.warning) {
      EXPECT_NE(capture.text().find(c.warning), std::string::npos) << capture.text();
    } else {
      EXPECT_EQ(capture.text(), "") << c.settings;
    }
  }
}

TEST(UpdateChannel, MissingFileIsBeta) {
  EXPECT_EQ(read_update_channel("/nonexistent/quelt"), "beta");
}

}  // namespace
}  // namespace quelt::app
