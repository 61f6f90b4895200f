// The label of the tray's agent-access item in the eight UI languages (index order en, de, es,
// fr, it, nb, nl, pl), ending in a blank and the ellipsis character. The update item's labels
// belong to the shell-update texts.
#pragma once

#include <array>
#include <string_view>

namespace quelt::app {

using LabelTable = std::array<std::string_view, 8>;

// The agent-access item (the menu label of the agent windows' texts).
inline constexpr LabelTable kAgentAccessLabels = {
    "Agent Access \u2026",          "Agent-Zugriff \u2026",           "Acceso de agentes \u2026",
    "Acc\u00e8s des agents \u2026", "Accesso agenti \u2026",          "Agenttilgang \u2026",
    "Agenttoegang \u2026",          "Dost\u0119p agent\u00f3w \u2026"};

}  // namespace quelt::app
