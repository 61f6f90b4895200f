// The agent access settings file (agent-access.json): any text reads or is refused plainly, and
// the text written for settings that were read reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "agent/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace quelt::agent;
  auto settings =
      parse_agent_settings(std::string_view(reinterpret_cast<const char *>(data), size));
  if (!settings) return 0;
  auto text = agent_settings_text(*settings);
  if (!text) {
    std::fprintf(stderr, "settings that were read cannot be written: %s\n", text.error().c_str());
    std::abort();
  }
  auto again = parse_agent_settings(*text);
  auto text_again = again ? agent_settings_text(*again) : text;
  if (!again || !text_again || *text_again != *text) {
    std::fprintf(stderr, "the written settings do not read back the same:\n%s\n", text->c_str());
    std::abort();
  }
  return 0;
}
