/*
 * Fills the text of a desktop notice in the user's language. Each function keeps a table of eight
 * patterns in the same language order, takes one through pick, and formats the names into it.
 */
#include "agent/notice_texts.hpp"

#include <fmt/format.h>

namespace quelt::agent {

namespace {

// An index outside 0 to 7, such as -1 or 8, falls back to entry 0. A table with fewer texts would
// still compile and hold null pointers at its end.
const char *pick(const char *const (&table)[8], int language) {
  return table[language >= 0 && language < 8 ? language : 0];
}

}  // namespace

std::string connection_notice_text(int language, std::string_view name) {
  static const char *const kTexts[8] = {
      "{} is now connected to Quelt.", "{} ist jetzt mit Quelt verbunden.",
      "{} ya está conectado a Quelt.", "{} est maintenant connecté à Quelt.",
      "{} è ora connesso a Quelt.",    "{} er nå koblet til Quelt.",
      "{} is nu verbonden met Quelt.", "Połączono z Quelt: {}.",
  };
  // The pattern is chosen at run time, so a malformed one fails when the notice is formatted, not
  // at compile time. Braces inside the name are plain characters.
  return fmt::format(fmt::runtime(pick(kTexts, language)), name);
}

std::string access_request_notice_text(int language, std::string_view name) {
  static const char *const kTexts[8] = {
      "{} wants to use Quelt's agent tools.",
      "{} möchte Quelts Agent-Tools verwenden.",
      "{} quiere usar las herramientas para agentes de Quelt.",
      "{} veut utiliser les outils pour agents de Quelt.",
      "{} vuole usare gli strumenti per agenti di Quelt.",
      "{} vil bruke Quelts agentverktøy.",
      "{} wil de agenttools van Quelt gebruiken.",
      "{} chce korzystać z narzędzi agentów Quelt.",
  };
  return fmt::format(fmt::runtime(pick(kTexts, language)), name);
}

std::string run_confirm_notice_text(int language, std::string_view client, std::string_view tool) {
  // The placeholders are filled in order, client before tool; a translation that needs the tool
  // first must use numbered ones.
  static const char *const kTexts[8] = {
      "{} wants to run \"{}\". Please confirm in Quelt.",
      "{} möchte „{}“ ausführen. Bitte in Quelt bestätigen.",
      "{} quiere ejecutar «{}». Confírmalo en Quelt.",
      "{} veut exécuter «\u00a0{}\u00a0». Veuillez confirmer dans Quelt.",
      "{} vuole eseguire «{}». Confermalo in Quelt.",
      "{} vil kjøre «{}». Bekreft i Quelt.",
      "{} wil “{}” uitvoeren. Bevestig dit in Quelt.",
      "{} chce uruchomić „{}”. Potwierdź w Quelt.",
  };
  return fmt::format(fmt::runtime(pick(kTexts, language)), client, tool);
}

}  // namespace quelt::agent
