// The page's UI language: the eight languages of the shell and the texts of the page's own UI.

const UI_LANGUAGES = ["en", "de", "es", "fr", "it", "nb", "nl", "pl"];

function normaliseLanguage(tag) {
  let code = typeof tag === "string" ? tag.toLowerCase() : "";
  if (code === "") return "en";
  code = code.split(/[-_]/)[0];
  if (code === "no" || code === "nn") code = "nb";
  return UI_LANGUAGES.includes(code) ? code : "en";
}

// current: the chosen language (from the prelude or a later change), null when none; then the
// browser's language at the moment of each lookup counts.
const uiLanguage = { current: null, lastReported: null, relabelListeners: [] };

function initUiLanguage() {
  const chosen = window.__queltDesktopLanguage;
  uiLanguage.current = typeof chosen === "string" && chosen !== "" ? normaliseLanguage(chosen) : null;
}

function currentUiLanguage() {
  if (uiLanguage.current) return uiLanguage.current;
  return normaliseLanguage(typeof navigator !== "undefined" ? navigator.language : "");
}

function onRelabel(listener) {
  uiLanguage.relabelListeners.push(listener);
}

// Takes a new page language; answers whether the shell must be told (the code differs from the
// last one reported). Listeners run when it differs from the current language.
function takePageLanguage(tag) {
  const code = normaliseLanguage(tag);
  if (code === uiLanguage.lastReported) return null;
  uiLanguage.lastReported = code;
  if (code !== uiLanguage.current) {
    uiLanguage.current = code;
    for (const listener of uiLanguage.relabelListeners) {
      try {
        listener(code);
      } catch (error) {
        console.error("[quelt-desktop] relabel failed", error);
      }
    }
  }
  return code;
}

// A text of the page UI in the current language; <v>, <n>, <s>, <list> are filled from values.
function uiText(table, key, values) {
  const texts = table[currentUiLanguage()] || table.en;
  let text = texts[key];
  if (values) {
    for (const name of Object.keys(values)) text = text.split(`<${name}>`).join(String(values[name]));
  }
  return text;
}

const UPDATE_PROMPT_TEXTS = {
  en: { ready: "A new version of Quelt is ready (<v>).", reload: "Reload", shellReady: "A new version of the Quelt app is ready (<v>).", restart: "Restart now", available: "Quelt <v> is available.", download: "Download", later: "Later" },
  de: { ready: "Eine neue Quelt-Version ist bereit (<v>).", reload: "Neu laden", shellReady: "Eine neue Version der Quelt-App ist bereit (<v>).", restart: "Jetzt neu starten", available: "Quelt <v> ist verfügbar.", download: "Herunterladen", later: "Später" },
  es: { ready: "Hay una nueva versión de Quelt lista (<v>).", reload: "Recargar", shellReady: "Hay una nueva versión de la app Quelt lista (<v>).", restart: "Reiniciar ahora", available: "Quelt <v> está disponible.", download: "Descargar", later: "Más tarde" },
  fr: { ready: "Une nouvelle version de Quelt est prête (<v>).", reload: "Recharger", shellReady: "Une nouvelle version de l'app Quelt est prête (<v>).", restart: "Redémarrer maintenant", available: "Quelt <v> est disponible.", download: "Télécharger", later: "Plus tard" },
  it: { ready: "È pronta una nuova versione di Quelt (<v>).", reload: "Ricarica", shellReady: "È pronta una nuova versione dell'app Quelt (<v>).", restart: "Riavvia ora", available: "Quelt <v> è disponibile.", download: "Scarica", later: "Più tardi" },
  nb: { ready: "En ny versjon av Quelt er klar (<v>).", reload: "Last inn på nytt", shellReady: "En ny versjon av Quelt-appen er klar (<v>).", restart: "Start på nytt nå", available: "Quelt <v> er tilgjengelig.", download: "Last ned", later: "Senere" },
  nl: { ready: "Er is een nieuwe versie van Quelt klaar (<v>).", reload: "Opnieuw laden", shellReady: "Er is een nieuwe versie van de Quelt-app klaar (<v>).", restart: "Nu opnieuw starten", available: "Quelt <v> is beschikbaar.", download: "Downloaden", later: "Later" },
  pl: { ready: "Nowa wersja Quelt jest gotowa (<v>).", reload: "Załaduj ponownie", shellReady: "Nowa wersja aplikacji Quelt jest gotowa (<v>).", restart: "Uruchom ponownie teraz", available: "Dostępny jest Quelt <v>.", download: "Pobierz", later: "Później" },
};

const AGENT_BANNER_TEXTS = {
  en: { one: "<n> is connected to Quelt", many: "<n> agents are connected to Quelt", disconnect: "Disconnect", settings: "Agent access \u2026", names: "Connected: <list>", move: "Move bar", moveHint: "Click to send the bar to the next corner, arrow keys move it, Home resets it.", collapse: "Collapse bar", expand: "Expand bar: <s>", "bottom-left": "Bar bottom left", "bottom-right": "Bar bottom right", "top-right": "Bar top right", "top-left": "Bar top left" },
  de: { one: "<n> ist mit Quelt verbunden", many: "<n> Agenten sind mit Quelt verbunden", disconnect: "Trennen", settings: "Agent-Zugriff \u2026", names: "Verbunden: <list>", move: "Leiste verschieben", moveHint: "Klicken setzt die Leiste in die nächste Ecke, Pfeiltasten verschieben sie, Pos1 setzt sie zurück.", collapse: "Leiste einklappen", expand: "Leiste aufklappen: <s>", "bottom-left": "Leiste unten links", "bottom-right": "Leiste unten rechts", "top-right": "Leiste oben rechts", "top-left": "Leiste oben links" },
  es: { one: "<n> está conectado a Quelt", many: "<n> agentes están conectados a Quelt", disconnect: "Desconectar", settings: "Acceso de agentes \u2026", names: "Conectados: <list>", move: "Mover barra", moveHint: "Haz clic para llevar la barra a la siguiente esquina; las flechas la mueven e Inicio la restablece.", collapse: "Contraer barra", expand: "Expandir barra: <s>", "bottom-left": "Barra abajo a la izquierda", "bottom-right": "Barra abajo a la derecha", "top-right": "Barra arriba a la derecha", "top-left": "Barra arriba a la izquierda" },
  fr: { one: "<n> est connecté à Quelt", many: "<n> agents sont connectés à Quelt", disconnect: "Déconnecter", settings: "Accès des agents \u2026", names: "Connectés\u00a0: <list>", move: "Déplacer la barre", moveHint: "Cliquez pour placer la barre dans le coin suivant, les flèches la déplacent, Début la réinitialise.", collapse: "Réduire la barre", expand: "Développer la barre\u00a0: <s>", "bottom-left": "Barre en bas à gauche", "bottom-right": "Barre en bas à droite", "top-right": "Barre en haut à droite", "top-left": "Barre en haut à gauche" },
  it: { one: "<n> è connesso a Quelt", many: "<n> agenti sono connessi a Quelt", disconnect: "Disconnetti", settings: "Accesso agenti \u2026", names: "Connessi: <list>", move: "Sposta barra", moveHint: "Fai clic per portare la barra nell'angolo successivo, i tasti freccia la spostano, Home la riporta alla posizione iniziale.", collapse: "Comprimi barra", expand: "Espandi barra: <s>", "bottom-left": "Barra in basso a sinistra", "bottom-right": "Barra in basso a destra", "top-right": "Barra in alto a destra", "top-left": "Barra in alto a sinistra" },
  nb: { one: "<n> er koblet til Quelt", many: "<n> agenter er koblet til Quelt", disconnect: "Koble fra", settings: "Agenttilgang \u2026", names: "Tilkoblet: <list>", move: "Flytt feltet", moveHint: "Klikk for å flytte feltet til neste hjørne, piltastene flytter det, Home tilbakestiller det.", collapse: "Fold sammen feltet", expand: "Utvid feltet: <s>", "bottom-left": "Feltet nede til venstre", "bottom-right": "Feltet nede til høyre", "top-right": "Feltet oppe til høyre", "top-left": "Feltet oppe til venstre" },
  nl: { one: "<n> is verbonden met Quelt", many: "<n> agents zijn verbonden met Quelt", disconnect: "Verbinding verbreken", settings: "Agenttoegang \u2026", names: "Verbonden: <list>", move: "Balk verplaatsen", moveHint: "Klik om de balk naar de volgende hoek te zetten, met de pijltjestoetsen verplaats je hem, Home zet hem terug.", collapse: "Balk inklappen", expand: "Balk uitklappen: <s>", "bottom-left": "Balk linksonder", "bottom-right": "Balk rechtsonder", "top-right": "Balk rechtsboven", "top-left": "Balk linksboven" },
  pl: { one: "Połączono z Quelt: <n>", many: "Agenci połączeni z Quelt: <n>", disconnect: "Rozłącz", settings: "Dostęp agentów \u2026", names: "Połączeni: <list>", move: "Przesuń pasek", moveHint: "Kliknij, aby przenieść pasek do następnego rogu; klawisze strzałek go przesuwają, Home przywraca go na miejsce.", collapse: "Zwiń pasek", expand: "Rozwiń pasek: <s>", "bottom-left": "Pasek w lewym dolnym rogu", "bottom-right": "Pasek w prawym dolnym rogu", "top-right": "Pasek w prawym górnym rogu", "top-left": "Pasek w lewym górnym rogu" },
};
