/*
 * Looks up the agent windows' texts by language number and derives that number from the platform's
 * UI language. The texts and the code for the effective language both go through
 * agent_language_index, which turns an index beyond the table into 0.
 */
#include "agent/console_texts.hpp"

#include <array>

#include "platform/ui_language.hpp"

namespace quelt::agent {

namespace {

// A row is found by its position and repeats that position as its last member, so the two must
// stay equal when rows move.
constexpr std::array<AgentUiTexts, 8> kTexts = {{
    {"Agent Access \u2026", "Agent Access", "Allow agent access?", 0},
    {"Agent-Zugriff \u2026", "Agent-Zugriff", "Agent-Zugriff erlauben?", 1},
    {"Acceso de agentes \u2026", "Acceso de agentes", "\u00bfPermitir el acceso de agentes?", 2},
    {"Acc\u00e8s des agents \u2026", "Acc\u00e8s des agents",
     "Autoriser l'acc\u00e8s des agents\u00a0?", 3},
    {"Accesso agenti \u2026", "Accesso agenti", "Consentire l'accesso agenti?", 4},
    {"Agenttilgang \u2026", "Agenttilgang", "Tillate agenttilgang?", 5},
    {"Agenttoegang \u2026", "Agenttoegang", "Agenttoegang toestaan?", 6},
    {"Dost\u0119p agent\u00f3w \u2026", "Dost\u0119p agent\u00f3w",
     "Zezwoli\u0107 na dost\u0119p agent\u00f3w?", 7},
}};

}  // namespace

AgentUiTexts agent_ui_texts(int language) {
  // The test runs on the signed value: -1 and 8 both become 0, while -1 cast first would index far
  // past the table.
  if (language < 0 || language >= static_cast<int>(kTexts.size())) language = 0;
  return kTexts[static_cast<size_t>(language)];
}

int agent_language_index() {
  const auto index = platform::effective_ui_language();
  return index < kTexts.size() ? static_cast<int>(index) : 0;
}

AgentUiTexts agent_ui_texts() {
  return agent_ui_texts(agent_language_index());
}

std::string_view agent_language_code() {
  return platform::ui_language_code(static_cast<platform::UiLanguage>(agent_language_index()));
}

}  // namespace quelt::agent
