// The update texts in the eight languages, their placeholders and the downloads addresses.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "shell_update/update_install.hpp"
#include "shell_update/update_texts.hpp"

namespace quelt::shell_update {
namespace {

// Loops over the language indexes 0 to 7 of the update text tables and compares filled sentences
// and page addresses with literals. Every table, the expected list and the list of codes use one
// order: en, de, es, fr, it, nb, nl, pl. The table test checks the form of each text, while the
// later tests go through text_of, fill_text and the functions that build whole messages. Nothing
// is shared between the tests but this no-break space, which is two bytes in UTF-8 and so never
// matches a search for a plain blank.
constexpr std::string_view kNbsp = "\u00a0";

TEST(UpdateTexts, EveryTableHasEightTextsWithTheirPlaceholders) {
  struct Row {
    const char *name;
    const TextTable *table;
    // Each of these must occur exactly once in all eight languages. With an empty list both
    // placeholder loops are skipped.
    std::vector<std::string_view> placeholders;
  } rows[] = {
      {"idle label", &kIdleLabel, {}},
      {"checking label", &kCheckingLabel, {}},
      {"dialog title", &kDialogTitle, {}},
      {"check running", &kCheckRunning, {}},
      {"check failed", &kCheckFailed, {"<error>"}},
      {"up to date", &kUpToDate, {"<installed>"}},
      {"update ready", &kUpdateReady, {"<version>", "<installed>"}},
      {"portable", &kPortableAvailable, {"<version>", "<installed>"}},
      {"managed elsewhere", &kManagedAvailable, {"<version>", "<installed>"}},
      {"web build ready", &kWebBuildReady, {"<version>"}},
      {"restart", &kRestartButton, {}},
      {"reload", &kReloadButton, {}},
      {"downloads", &kDownloadsButton, {}},
      {"later", &kLaterButton, {}},
      {"install failed", &kInstallFailed, {"<error>"}},
  };
  for (const auto &row : rows) {
    // An assertion that ends the test, because the loop below indexes up to 7 and would read past
    // a shorter table.
    ASSERT_EQ(row.table->size(), 8u) << row.name;
    for (std::size_t language = 0; language < 8; ++language) {
      std::string_view text = (*row.table)[language];
      EXPECT_FALSE(text.empty()) << row.name << " " << language;
      // Both searches give the same position for a single occurrence, but also npos twice for
      // none. This loop therefore rules out repeats, and the next one rules out absence.
      for (auto placeholder : row.placeholders)
        EXPECT_EQ(text.find(placeholder), text.rfind(placeholder))
            << row.name << " " << language << " has " << placeholder << " once";
      for (auto placeholder : row.placeholders)
        EXPECT_NE(text.find(placeholder), std::string_view::npos)
            << row.name << " " << language << " lacks " << placeholder;
      // Errors are put at the end of their text.
      if (row.placeholders == std::vector<std::string_view>{"<error>"}) {
        EXPECT_TRUE(text.ends_with("<error>")) << row.name << " " << language;
      }
      // Only French separates ":" and "?" by a no-break space; no other language has one.
      if (language != 3) {
        // Index 3 is French, so for instance the German text at index 1 fails here if a no-break
        // space was pasted into it.
        EXPECT_EQ(text.find(kNbsp), std::string_view::npos) << row.name;
      }
      // This holds for French as well: its blank before the colon has to be the no-break one, or a
      // dialog could wrap the line in front of the colon.
      EXPECT_EQ(text.find(" :"), std::string_view::npos) << row.name << " " << language;
      EXPECT_EQ(text.find(" ?"), std::string_view::npos) << row.name << " " << language;
    }
  }
  // The labels of the item end in a blank and the ellipsis.
  for (auto table : {&kIdleLabel, &kCheckingLabel})
    for (auto text : *table) EXPECT_TRUE(text.ends_with(" \u2026")) << text;
}

// One table word for word, so that a typo in a translation fails: the longest texts, with the
// no-break spaces of the French one.
TEST(UpdateTexts, ThePortableTextsAreWordForWordTheFixedOnes) {
  // A std::string, because a string_view cannot be joined to a literal with +.
  const std::string nbsp(kNbsp);
  const std::array<std::string, 8> expected = {
      "Quelt <version> is available (this version: <installed>). The portable version does not "
      "update itself: please get the new version from the downloads page.",
      "Quelt <version> ist verfügbar (diese Version: <installed>). Die portable Version "
      "aktualisiert sich nicht selbst: Bitte die neue Version von der Download-Seite laden.",
      "Quelt <version> está disponible (esta versión: <installed>). La versión portable no se "
      "actualiza sola: descarga la nueva versión desde la página de descargas.",
      "Quelt <version> est disponible (cette version" + nbsp +
          ": <installed>). La version portable ne se met pas à jour toute seule" + nbsp +
          ": veuillez télécharger la nouvelle version depuis la page de téléchargement.",
      "Quelt <version> è disponibile (questa versione: <installed>). La versione portable non si "
      "aggiorna da sola: scarica la nuova versione dalla pagina dei download.",
      "Quelt <version> er tilgjengelig (denne versjonen: <installed>). Den portable versjonen "
      "oppdaterer seg ikke selv: last ned den nye versjonen fra nedlastingssiden.",
      "Quelt <version> is beschikbaar (deze versie: <installed>). De portable versie werkt "
      "zichzelf niet bij: download de nieuwe versie via de downloadpagina.",
      "Quelt <version> jest dostępny (ta wersja: <installed>). Wersja przenośna nie aktualizuje "
      "się sama: pobierz nową wersję ze strony pobierania.",
  };
  // The index pairs each table entry with its expected text, so swapping two languages fails even
  // if both translations are right.
  for (std::size_t language = 0; language < 8; ++language)
    EXPECT_EQ(kPortableAvailable[language], expected[language]) << "language " << language;
}

TEST(UpdateTexts, FilledTextsInGermanAndFrench) {
  auto german = update_texts(1);
  EXPECT_EQ(german.dialog_title, "Quelt-Updates");
  EXPECT_EQ(german.restart_button, "Jetzt neu starten");
  EXPECT_EQ(german.language, 1);
  // An index beyond the tables gives the English texts instead of reading out of range.
  EXPECT_EQ(update_texts(200).dialog_title, "Quelt Updates");
  EXPECT_EQ(check_failed_text(1, "Zeitüberschreitung"),
            "Die Suche nach Updates ist fehlgeschlagen: Zeitüberschreitung");
  // The error is inserted untranslated behind the French sentence, after the no-break space and
  // the colon.
  EXPECT_EQ(
      install_failed_text(3, "no shell update is ready"),
      "La mise \u00e0 jour n'a pas pu \u00eatre install\u00e9e\u00a0: no shell update is ready");
  // The first value replaces <version> and the second <installed>: 0.2.0 is the new version and
  // 0.1.29 the running one.
  EXPECT_EQ(fill_text(text_of(kUpdateReady, 0), "0.2.0", "0.1.29"),
            "Quelt 0.2.0 is downloaded and ready (installed: 0.1.29). Restart now to install it?");
  EXPECT_EQ(fill_text(text_of(kUpdateReady, 3), "0.2.0", "0.1.29"),
            "Quelt 0.2.0 est t\u00e9l\u00e9charg\u00e9 et pr\u00eat (install\u00e9\u00a0: 0.1.29). "
            "Red\u00e9marrer maintenant pour l'installer\u00a0?");
  // A value that looks like a placeholder is not filled again.
  EXPECT_EQ(fill_text("<version>/<installed>/<x", "<installed>", "1"), "<installed>/1/<x");
}

TEST(UpdateTexts, DownloadsPageOfEachLanguage) {
  // The position is the language index, so "nb" at 5 must match the Norwegian texts at 5 in the
  // tables.
  const char *codes[] = {"en", "de", "es", "fr", "it", "nb", "nl", "pl"};
  for (LanguageIndex i = 0; i < 8; ++i)
    EXPECT_EQ(downloads_page_url("https://quelt.app", i),
              std::string("https://quelt.app/") + codes[i] + "/downloads/");
  // An index out of range falls back to the English page, as the texts do.
  EXPECT_EQ(downloads_page_url("https://quelt.app", 255), "https://quelt.app/en/downloads/");
}

}  // namespace
}  // namespace quelt::shell_update
