// Everything the user reads about a shell update outside the page, in the eight UI languages
// (index order en, de, es, fr, it, nb, nl, pl). In French the space before ":" and "?" is a
// no-break space (U+00A0). Placeholders <version>, <installed> and <error> are filled with
// fill_text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelt::shell_update {

using TextTable = std::array<std::string_view, 8>;
// A UI language index 0..7.
using LanguageIndex = std::uint8_t;

// The tray item while idle.
inline constexpr TextTable kIdleLabel = {
    "Check for Updates \u2026",      "Nach Updates suchen \u2026",
    "Buscar actualizaciones \u2026", "Rechercher des mises \u00e0 jour \u2026",
    "Cerca aggiornamenti \u2026",    "Se etter oppdateringer \u2026",
    "Controleren op updates \u2026", "Sprawd\u017a aktualizacje \u2026",
};

// The tray item while its check runs.
inline constexpr TextTable kCheckingLabel = {
    "Checking for Updates \u2026",     "Suche nach Updates \u2026",
    "Buscando actualizaciones \u2026", "Recherche de mises \u00e0 jour \u2026",
    "Ricerca aggiornamenti \u2026",    "Ser etter oppdateringer \u2026",
    "Zoeken naar updates \u2026",      "Sprawdzanie aktualizacji \u2026",
};

// The title of every update dialog.
inline constexpr TextTable kDialogTitle = {
    "Quelt Updates",
    "Quelt-Updates",
    "Actualizaciones de Quelt",
    "Mises \u00e0 jour de Quelt",
    "Aggiornamenti di Quelt",
    "Quelt-oppdateringer",
    "Quelt-updates",
    "Aktualizacje Quelt",
};

// A click while another check runs.
inline constexpr TextTable kCheckRunning = {
    "A check for updates is already running. Please try again in a moment.",
    "Es wird gerade nach Updates gesucht. Bitte gleich noch einmal versuchen.",
    "Ya se est\u00e1n buscando actualizaciones. Int\u00e9ntalo de nuevo en un momento.",
    "Une recherche de mises \u00e0 jour est d\u00e9j\u00e0 en cours. Veuillez r\u00e9essayer dans "
    "un instant.",
    "\u00c8 gi\u00e0 in corso una ricerca di aggiornamenti. Riprova tra un momento.",
    "Det s\u00f8kes allerede etter oppdateringer. Pr\u00f8v igjen om et \u00f8yeblikk.",
    "Er wordt al naar updates gezocht. Probeer het zo meteen opnieuw.",
    "Trwa ju\u017c sprawdzanie aktualizacji. Spr\u00f3buj ponownie za chwil\u0119.",
};

// A check ended with an error (the error follows).
inline constexpr TextTable kCheckFailed = {
    "Checking for updates failed: <error>",
    "Die Suche nach Updates ist fehlgeschlagen: <error>",
    "La b\u00fasqueda de actualizaciones fall\u00f3: <error>",
    "La recherche de mises \u00e0 jour a \u00e9chou\u00e9\u00a0: <error>",
    "Ricerca degli aggiornamenti non riuscita: <error>",
    "S\u00f8ket etter oppdateringer mislyktes: <error>",
    "Zoeken naar updates is mislukt: <error>",
    "Sprawdzanie aktualizacji nie powiod\u0142o si\u0119: <error>",
};

// The shell and the web build are current.
inline constexpr TextTable kUpToDate = {
    "Quelt is up to date (version <installed>).",
    "Quelt ist auf dem neuesten Stand (Version <installed>).",
    "Quelt est\u00e1 actualizado (versi\u00f3n <installed>).",
    "Quelt est \u00e0 jour (version <installed>).",
    "Quelt \u00e8 aggiornato (versione <installed>).",
    "Quelt er oppdatert (versjon <installed>).",
    "Quelt is up-to-date (versie <installed>).",
    "Quelt jest aktualny (wersja <installed>).",
};

// A downloaded shell waits for installation.
inline constexpr TextTable kUpdateReady = {
    "Quelt <version> is downloaded and ready (installed: <installed>). Restart now to install it?",
    "Quelt <version> ist geladen und bereit (installiert: <installed>). Jetzt neu starten, um es "
    "zu installieren?",
    "Quelt <version> est\u00e1 descargado y listo (instalado: <installed>). \u00bfReiniciar ahora "
    "para instalarlo?",
    "Quelt <version> est t\u00e9l\u00e9charg\u00e9 et pr\u00eat (install\u00e9\u00a0: "
    "<installed>). Red\u00e9marrer maintenant pour l'installer\u00a0?",
    "Quelt <version> \u00e8 scaricato e pronto (installato: <installed>). Riavviare ora per "
    "installarlo?",
    "Quelt <version> er lastet ned og klar (installert: <installed>). Starte p\u00e5 nytt n\u00e5 "
    "for \u00e5 installere?",
    "Quelt <version> is gedownload en klaar (ge\u00efnstalleerd: <installed>). Nu opnieuw starten "
    "om te installeren?",
    "Quelt <version> jest pobrany i gotowy (zainstalowano: <installed>). Uruchomi\u0107 ponownie "
    "teraz, aby go zainstalowa\u0107?",
};

// A newer shell exists; this copy is portable.
inline constexpr TextTable kPortableAvailable = {
    "Quelt <version> is available (this version: <installed>). The portable version does not "
    "update itself: please get the new version from the downloads page.",
    "Quelt <version> ist verf\u00fcgbar (diese Version: <installed>). Die portable Version "
    "aktualisiert sich nicht selbst: Bitte die neue Version von der Download-Seite laden.",
    "Quelt <version> est\u00e1 disponible (esta versi\u00f3n: <installed>). La versi\u00f3n "
    "portable no se actualiza sola: descarga la nueva versi\u00f3n desde la p\u00e1gina de "
    "descargas.",
    "Quelt <version> est disponible (cette version\u00a0: <installed>). La version portable ne se "
    "met pas \u00e0 jour toute seule\u00a0: veuillez t\u00e9l\u00e9charger la nouvelle version "
    "depuis la page de t\u00e9l\u00e9chargement.",
    "Quelt <version> \u00e8 disponibile (questa versione: <installed>). La versione portable non "
    "si aggiorna da sola: scarica la nuova versione dalla pagina dei download.",
    "Quelt <version> er tilgjengelig (denne versjonen: <installed>). Den portable versjonen "
    "oppdaterer seg ikke selv: last ned den nye versjonen fra nedlastingssiden.",
    "Quelt <version> is beschikbaar (deze versie: <installed>). De portable versie werkt zichzelf "
    "niet bij: download de nieuwe versie via de downloadpagina.",
    "Quelt <version> jest dost\u0119pny (ta wersja: <installed>). Wersja przeno\u015bna nie "
    "aktualizuje si\u0119 sama: pobierz now\u0105 wersj\u0119 ze strony pobierania.",
};

// A newer shell exists; this copy's program folder is not the user's to replace (a system-wide
// installation).
inline constexpr TextTable kManagedAvailable = {
    "Quelt <version> is available (this version: <installed>). This installation is managed "
    "elsewhere and does not update itself: please get the new version from the downloads page.",
    "Quelt <version> ist verf\u00fcgbar (diese Version: <installed>). Diese Installation wird "
    "anderweitig verwaltet und aktualisiert sich nicht selbst: Bitte die neue Version von der "
    "Download-Seite laden.",
    "Quelt <version> est\u00e1 disponible (esta versi\u00f3n: <installed>). Esta instalaci\u00f3n "
    "se gestiona en otro lugar y no se actualiza sola: descarga la nueva versi\u00f3n desde la "
    "p\u00e1gina de descargas.",
    "Quelt <version> est disponible (cette version\u00a0: <installed>). Cette installation est "
    "g\u00e9r\u00e9e ailleurs et ne se met pas \u00e0 jour toute seule\u00a0: veuillez "
    "t\u00e9l\u00e9charger la nouvelle version depuis la page de t\u00e9l\u00e9chargement.",
    "Quelt <version> \u00e8 disponibile (questa versione: <installed>). Questa installazione "
    "\u00e8 gestita altrove e non si aggiorna da sola: scarica la nuova versione dalla pagina dei "
    "download.",
    "Quelt <version> er tilgjengelig (denne versjonen: <installed>). Denne installasjonen "
    "administreres et annet sted og oppdaterer seg ikke selv: last ned den nye versjonen fra "
    "nedlastingssiden.",
    "Quelt <version> is beschikbaar (deze versie: <installed>). Deze installatie wordt elders "
    "beheerd en werkt zichzelf niet bij: download de nieuwe versie via de downloadpagina.",
    "Quelt <version> jest dost\u0119pny (ta wersja: <installed>). Ta instalacja jest "
    "zarz\u0105dzana gdzie indziej i nie aktualizuje si\u0119 sama: pobierz now\u0105 wersj\u0119 "
    "ze strony pobierania.",
};

// The shell is current and a newer web build is installed.
inline constexpr TextTable kWebBuildReady = {
    "A new version of Quelt is ready (<version>). Reload Quelt now to use it?",
    "Eine neue Quelt-Version ist bereit (<version>). Quelt jetzt neu laden, um sie zu verwenden?",
    "Hay una nueva versi\u00f3n de Quelt lista (<version>). \u00bfRecargar Quelt ahora para "
    "usarla?",
    "Une nouvelle version de Quelt est pr\u00eate (<version>). Recharger Quelt maintenant pour "
    "l'utiliser\u00a0?",
    "\u00c8 pronta una nuova versione di Quelt (<version>). Ricaricare Quelt ora per usarla?",
    "En ny versjon av Quelt er klar (<version>). Laste inn Quelt p\u00e5 nytt n\u00e5 for \u00e5 "
    "bruke den?",
    "Er is een nieuwe versie van Quelt klaar (<version>). Quelt nu opnieuw laden om deze te "
    "gebruiken?",
    "Nowa wersja Quelt jest gotowa (<version>). Prze\u0142adowa\u0107 teraz Quelt, aby jej "
    "u\u017cy\u0107?",
};

// Button: install the downloaded shell.
inline constexpr TextTable kRestartButton = {
    "Restart Now", "Jetzt neu starten",          "Reiniciar ahora",    "Red\u00e9marrer maintenant",
    "Riavvia ora", "Start p\u00e5 nytt n\u00e5", "Nu opnieuw starten", "Uruchom ponownie teraz",
};

// Button: reload the main window on the newer web build.
inline constexpr TextTable kReloadButton = {
    "Reload",        "Neu laden",      "Recargar", "Recharger", "Ricarica", "Last inn p\u00e5 nytt",
    "Opnieuw laden", "Prze\u0142aduj",
};

// Button: open the downloads page.
inline constexpr TextTable kDownloadsButton = {
    "Open Downloads Page",
    "Zur Download-Seite",
    "Abrir la p\u00e1gina de descargas",
    "Ouvrir la page de t\u00e9l\u00e9chargement",
    "Apri la pagina dei download",
    "\u00c5pne nedlastingssiden",
    "Downloadpagina openen",
    "Otw\u00f3rz stron\u0119 pobierania",
};

// Button: do nothing now.
inline constexpr TextTable kLaterButton = {
    "Later",          "Sp\u00e4ter", "M\u00e1s tarde", "Plus tard",
    "Pi\u00f9 tardi", "Senere",      "Later",          "P\u00f3\u017aniej",
};

// An installation failed (the error follows).
inline constexpr TextTable kInstallFailed = {
    "The update could not be installed: <error>",
    "Das Update konnte nicht installiert werden: <error>",
    "No se pudo instalar la actualizaci\u00f3n: <error>",
    "La mise \u00e0 jour n'a pas pu \u00eatre install\u00e9e\u00a0: <error>",
    "Impossibile installare l'aggiornamento: <error>",
    "Oppdateringen kunne ikke installeres: <error>",
    "De update kon niet worden ge\u00efnstalleerd: <error>",
    "Nie uda\u0142o si\u0119 zainstalowa\u0107 aktualizacji: <error>",
};
// The two-letter codes of the downloads pages, by language index.
inline constexpr TextTable kLanguageCodes = {"en", "de", "es", "fr", "it", "nb", "nl", "pl"};

// The fixed texts of one language.
struct UpdateTexts {
  std::string_view idle_label;
  std::string_view checking_label;
  std::string_view dialog_title;
  std::string_view check_running;
  std::string_view restart_button;
  std::string_view reload_button;
  std::string_view downloads_button;
  std::string_view later_button;
  LanguageIndex language = 0;
};

// The texts of `language` (an index outside 0..7 counts as English).
UpdateTexts update_texts(LanguageIndex language);

// The entry of `table` for `language` (outside 0..7: English).
std::string_view text_of(const TextTable &table, LanguageIndex language);

// The text with each of its placeholders replaced; values are put in as they are.
std::string fill_text(std::string_view text, std::string_view version, std::string_view installed,
                      std::string_view error = {});

std::string check_failed_text(LanguageIndex language, std::string_view error);
std::string install_failed_text(LanguageIndex language, std::string_view error);

}  // namespace quelt::shell_update
