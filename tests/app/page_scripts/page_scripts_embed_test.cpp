// The program carries the joined page scripts unchanged (the node tests run on the same files).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/page_scripts/page_scripts.hpp"

namespace {

std::string read_joined(const std::string &name) {
  std::ifstream in(std::string(QUELT_PAGE_SCRIPTS_DIR) + "/" + name + ".js", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PageScriptsEmbed, TextsEqualTheJoinedScripts) {
  struct Case {
    const char *name;
    std::string_view embedded;
    const char *start_call;
  };
  const Case cases[] = {
      {"native_shell", quelt::page_scripts::native_shell_script(), "startNativeShell();"},
      {"webrtc_removal", quelt::page_scripts::webrtc_removal_script(), "startWebRtcRemoval();"},
      {"tile_frame_bridge", quelt::page_scripts::tile_frame_bridge_script(),
       "startTileFrameBridge();"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string joined = read_joined(c.name);
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(c.embedded, joined);
    // One immediately run function that ends with its start call.
    EXPECT_EQ(c.embedded.substr(0, 14), "(function () {");
    EXPECT_NE(c.embedded.find(std::string(c.start_call) + "\n})();\n"), std::string_view::npos);
  }
}

TEST(PageScriptsEmbed, NonAsciiTextsSurviveAsUtf8) {
  // The prompt texts hold letters outside ASCII; the embedded bytes are their UTF-8 form.
  EXPECT_NE(quelt::page_scripts::native_shell_script().find("Später"), std::string_view::npos);
  EXPECT_NE(quelt::page_scripts::native_shell_script().find("Załaduj ponownie"),
            std::string_view::npos);
}

}  // namespace
