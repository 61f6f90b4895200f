/*
 * Builds a self-contained HTML page by replacing placeholders in a constant template. The markup
 * carries English text, which stays readable without scripting; the inline script then puts in the
 * texts of the chosen language, or else of the browser's language, or else English. The values
 * land in different contexts: the error text in markup, the language code inside a JavaScript
 * string, and the build number in both. A new placeholder therefore needs the escaping of the
 * place where it stands.
 */
#include "web_bundle/needs_update_page.hpp"

#include <fmt/format.h>

namespace quelt::web_bundle {

namespace {

// The page calls the command relaunch_web through the framework's page-side invoke function
// (window.__queltIpc.invoke) when the page has one; without it the button does nothing.
constexpr std::string_view kTemplate = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quelt needs an update</title>
<style>
  :root { --bg: #f6f7fb; --fg: #18213a; --muted: #5b6478; --accent: #1f3a8a; color-scheme: light dark; }
  @media (prefers-color-scheme: dark) {
    :root { --bg: #0f1424; --fg: #e8ebf5; --muted: #9aa3b8; --accent: #8fa8ff; }
  }
  html, body { margin: 0; padding: 0; background: var(--bg); color: var(--fg); }
  body {
    min-height: 100vh; display: flex; align-items: center; justify-content: center;
    font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  }
  main { max-width: 34rem; padding: 2rem; }
  h1 { font-size: 1.4rem; margin: 0 0 1rem; }
  p { color: var(--muted); }
  button {
    background: var(--accent); color: #fff; border: 0; border-radius: .5rem;
    padding: .6rem 1.2rem; font: inherit; cursor: pointer;
  }
</style>
</head>
<body>
<main>
  <h1 id="heading">Quelt needs an update</h1>
  <p id="body">Your data was last opened with a newer Quelt version (build {{MIN_BUILD}}) than this app has right now.</p>
  <p><code>{{ERROR}}</code></p>
  <button id="retry" type="button">Try again</button>
</main>
<script>
(function () {
  var texts = {
    en: { heading: "Quelt needs an update", body: "Your data was last opened with a newer Quelt version (build {{MIN_BUILD}}) than this app has right now. To keep it safe, Quelt downloads the current version first. Please check your internet connection.", retry: "Try again" },
    de: { heading: "Quelt muss aktualisiert werden", body: "Deine Daten wurden zuletzt mit einer neueren Quelt-Version geöffnet (Build {{MIN_BUILD}}), als diese App gerade hat. Damit nichts beschädigt wird, lädt Quelt zuerst die aktuelle Version herunter. Bitte prüfe die Internetverbindung.", retry: "Erneut versuchen" },
    es: { heading: "Quelt necesita una actualización", body: "Tus datos se abrieron por última vez con una versión de Quelt más reciente (build {{MIN_BUILD}}) que la que tiene ahora esta app. Para protegerlos, Quelt descarga primero la versión actual. Comprueba tu conexión a Internet.", retry: "Volver a intentar" },
    fr: { heading: "Quelt doit être mis à jour", body: "Vos données ont été ouvertes pour la dernière fois avec une version de Quelt plus récente (build {{MIN_BUILD}}) que celle de cette app. Pour les protéger, Quelt télécharge d'abord la version actuelle. Veuillez vérifier votre connexion Internet.", retry: "Réessayer" },
    it: { heading: "Quelt deve essere aggiornato", body: "I tuoi dati sono stati aperti l'ultima volta con una versione di Quelt più recente (build {{MIN_BUILD}}) di quella che ha ora questa app. Per proteggerli, Quelt scarica prima la versione attuale. Controlla la connessione a Internet.", retry: "Riprova" },
    nb: { heading: "Quelt må oppdateres", body: "Dataene dine ble sist åpnet med en nyere Quelt-versjon (build {{MIN_BUILD}}) enn den denne appen har nå. For å beskytte dem laster Quelt først ned den gjeldende versjonen. Sjekk internettforbindelsen.", retry: "Prøv igjen" },
    nl: { heading: "Quelt moet worden bijgewerkt", body: "Je gegevens zijn voor het laatst geopend met een nieuwere Quelt-versie (build {{MIN_BUILD}}) dan deze app nu heeft. Om ze te beschermen downloadt Quelt eerst de huidige versie. Controleer je internetverbinding.", retry: "Opnieuw proberen" },
    pl: { heading: "Quelt wymaga aktualizacji", body: "Twoje dane zostały ostatnio otwarte w nowszej wersji Quelt (build {{MIN_BUILD}}) niż ta, którą ma teraz ta aplikacja. Aby je chronić, Quelt najpierw pobierze aktualną wersję. Sprawdź połączenie z internetem.", retry: "Spróbuj ponownie" }
  };
  var lang = "{{LANGUAGE}}" || navigator.language || "en";
  lang = String(lang).toLowerCase().split(/[-_]/)[0];
  if (lang === "no" || lang === "nn") lang = "nb";
  if (!Object.prototype.hasOwnProperty.call(texts, lang)) lang = "en";
  var t = texts[lang];
  document.documentElement.lang = lang;
  document.title = t.heading;
  document.getElementById("heading").textContent = t.heading;
  document.getElementById("body").textContent = t.body;
  document.getElementById("retry").textContent = t.retry;
  document.getElementById("retry").addEventListener("click", function () {
    var ipc = window.__queltIpc;
    if (ipc && typeof ipc.invoke === "function") ipc.invoke("relaunch_web");
  });
})();
</script>
</body>
</html>
)HTML";

// Replaces each occurrence in place, from left to right. `what` must not be empty: an empty text
// is found at every position, so the loop would not end.
void replace_all(std::string &text, std::string_view what, std::string_view with) {
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    // Moves past the inserted text so that it is not searched again. In "a&b" the '&' at 1 becomes
    // "&amp;" and the search goes on at 6, the 'b'; starting again at 1 would find the new '&'
    // forever.
    pos += with.size();
  }
}

// Covers element content and double-quoted attributes. A single quote is left as it is, so the
// result does not fit inside a single-quoted attribute.
std::string escape_html(const std::string &text) {
  std::string out = text;
  // This has to come first: after the others it would also change the '&' of their output, turning
  // "<" into "&amp;lt;".
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  replace_all(out, "\"", "&quot;");
  return out;
}

}  // namespace

// The view points at a constant with static storage, so it stays valid for the whole run. The
// placeholders are still unfilled in it.
std::string_view needs_update_template() {
  return kTemplate;
}

std::string render_needs_update_page(std::uint64_t min_build,
                                     const std::optional<std::string> &error,
                                     std::uint8_t ui_language) {
  // The replacements work on a copy, so the template stays intact for the next call.
  std::string page(kTemplate);
  // The number stands in the static paragraph and again in the script's text for each language, so
  // every occurrence has to be replaced. It is plain digits, without grouping, which fits both
  // places.
  replace_all(page, "{{MIN_BUILD}}", fmt::format("{}", min_build));
  // The error is free text put into markup, so "<b>" has to show as characters and not act as a
  // tag. Without an error the code element stays on the page, empty.
  replace_all(page, "{{ERROR}}", error ? escape_html(*error) : std::string());
  // An empty code leaves `"" || navigator.language` in the script, so the browser decides. The
  // script cuts its answer at the first '-' or '_': "de-AT" becomes "de", while "pt-BR" becomes
  // "pt", which has no texts and falls back to "en".
  replace_all(page, "{{LANGUAGE}}", ui_language_code(ui_language));
  return page;
}

}  // namespace quelt::web_bundle
