// The labels of the tray's two menu items in the eight UI languages (index order en, de, es,
// fr, it, nb, nl, pl). Each ends in a blank and the ellipsis character.
#pragma once

#include <array>
#include <string_view>

namespace quelt::app {

using LabelTable = std::array<std::string_view, 8>;

// The shell-update item while idle.
inline constexpr LabelTable kCheckForUpdatesLabels = {
    "Check for Updates \u2026",      "Nach Updates suchen \u2026",
    "Buscar actualizaciones \u2026", "Rechercher des mises \u00e0 jour \u2026",
    "Cerca aggiornamenti \u2026",    "Se etter oppdateringer \u2026",
    "Controleren op updates \u2026", "Sprawd\u017a aktualizacje \u2026"};

// The shell-update item while a check runs.
inline constexpr LabelTable kCheckingForUpdatesLabels = {
    "Checking for Updates \u2026",     "Suche nach Updates \u2026",
    "Buscando actualizaciones \u2026", "Recherche de mises \u00e0 jour \u2026",
    "Ricerca aggiornamenti \u2026",    "Ser etter oppdateringer \u2026",
    "Zoeken naar updates \u2026",      "Sprawdzanie aktualizacji \u2026"};

// The agent-access item (the menu label of the agent windows' texts).
inline constexpr LabelTable kAgentAccessLabels = {
    "Agent Access \u2026",          "Agent-Zugriff \u2026",           "Acceso de agentes \u2026",
    "Acc\u00e8s des agents \u2026", "Accesso agenti \u2026",          "Agenttilgang \u2026",
    "Agenttoegang \u2026",          "Dost\u0119p agent\u00f3w \u2026"};

}  // namespace quelt::app
