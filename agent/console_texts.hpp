// The agent windows' own texts (tray label, window titles) in the eight UI languages, and the
// effective UI language that the agent windows and their pages use.
#pragma once

#include <string_view>

namespace quelt::agent {

struct AgentUiTexts {
  std::string_view menu_label;
  std::string_view settings_title;
  std::string_view approval_title;
  int language = 0;  // 0 en, 1 de, 2 es, 3 fr, 4 it, 5 nb, 6 nl, 7 pl
};

// The separator between the approval title and the program's name in an approval window's title.
inline constexpr std::string_view kTitleSeparator = " \u2013 ";

// The texts of `language` (English outside 0..7).
AgentUiTexts agent_ui_texts(int language);
// The texts of the effective UI language, read anew at each call.
AgentUiTexts agent_ui_texts();
// The effective UI language: its index and its two-letter code.
int agent_language_index();
std::string_view agent_language_code();

}  // namespace quelt::agent
