// The traffic view of the settings page: the recorded agent traffic with filters, entry
// details, the recording switch, clearing, statistics and the export. The view state (filters,
// opened entries, fetched details, last export) lives here for the page's life.
var AgentTraffic = (function () {
  "use strict";

  var el = AgentUi.el;

  var TITLE_KEYS = [
    "connected", "connected (always allowed)", "initialize", "disconnected",
    "always allowed by the user", "allowed for this connection", "denied by the user",
    "approval not answered", "approval ended (Quelt locked or reloaded)", "Quelt reloaded",
    "Quelt locked", "agent tools switched on in Quelt", "agent tools switched off in Quelt",
    "recording payloads on", "recording payloads off", "log cleared"
  ];

  // Titles in the order of TITLE_KEYS.
  function titles(list) {
    var map = {};
    TITLE_KEYS.forEach(function (key, i) {
      map[key] = list[i];
    });
    return map;
  }

  var TEXTS = {
    en: {
      title: "Traffic",
      leadOff: "Recorded: time, program, tool, duration, size and error code, no content. Cleared when the app quits.",
      leadOn: "Arguments and responses are recorded too. They can contain personal data: switch this on for troubleshooting only.",
      record: "Record content",
      client: "Program",
      all: "All",
      onlyErrors: "Errors only",
      events: "Protocol events",
      clear: "Clear",
      empty: "Nothing yet.",
      cols: ["Time", "Program", "Event", "Result", "ms", "Size"],
      args: "Arguments",
      result: "Response",
      error: "Error",
      detail: "Details",
      omitted: "Content not recorded (\"Record content\" was off).",
      loading: "Loading …",
      gone: "This entry is no longer in memory.",
      running: "running",
      stats: "Statistics",
      totals: function (s) { return s.calls + " calls · " + s.errors + " errors · " + s.toolsLists + " tool lists · " + s.listChanged + " list_changed"; },
      statCols: ["Tool", "Calls", "Errors", "avg ms", "p95 ms", "max ms", "avg size"],
      export: "Export",
      exportLead: "For bug reports: JSON with state, statistics and all entries, or NDJSON with one entry per line. The file goes to the Downloads folder.",
      exportJson: "Export as JSON",
      exportNdjson: "Export as NDJSON",
      redact: "Redact content",
      saved: function (path) { return "Saved: " + path; },
      reveal: "Show in folder",
      kinds: { call: "call", tools_list: "tool list", list_changed: "list_changed", session: "connection", note: "note" },
      titles: titles(TITLE_KEYS)
    },
    de: {
      title: "Datenverkehr",
      leadOff: "Aufgezeichnet werden Zeit, Programm, Tool, Dauer, Größe und Fehlercode, keine Inhalte. Wird beim Beenden der App gelöscht.",
      leadOn: "Argumente und Antworten werden mit aufgezeichnet. Sie können persönliche Daten enthalten: nur zur Fehlersuche einschalten.",
      record: "Inhalte aufzeichnen",
      client: "Programm",
      all: "Alle",
      onlyErrors: "Nur Fehler",
      events: "Protokollereignisse",
      clear: "Leeren",
      empty: "Noch nichts.",
      cols: ["Zeit", "Programm", "Ereignis", "Ergebnis", "ms", "Größe"],
      args: "Argumente",
      result: "Antwort",
      error: "Fehler",
      detail: "Details",
      omitted: "Inhalt nicht aufgezeichnet („Inhalte aufzeichnen“ war aus).",
      loading: "Wird geladen …",
      gone: "Dieser Eintrag ist nicht mehr im Speicher.",
      running: "läuft",
      stats: "Statistik",
      totals: function (s) { return s.calls + " Aufrufe · " + s.errors + " Fehler · " + s.toolsLists + " Tool-Listen · " + s.listChanged + " list_changed"; },
      statCols: ["Tool", "Aufrufe", "Fehler", "Ø ms", "p95 ms", "max. ms", "Ø Größe"],
      export: "Exportieren",
      exportLead: "Für Fehlerberichte: JSON mit Zustand, Statistik und allen Einträgen oder NDJSON mit einem Eintrag pro Zeile. Die Datei landet im Download-Ordner.",
      exportJson: "Als JSON exportieren",
      exportNdjson: "Als NDJSON exportieren",
      redact: "Inhalte schwärzen",
      saved: function (path) { return "Gespeichert: " + path; },
      reveal: "Im Ordner zeigen",
      kinds: { call: "Aufruf", tools_list: "Tool-Liste", list_changed: "list_changed", session: "Verbindung", note: "Hinweis" },
      titles: titles([
        "verbunden", "verbunden (immer erlaubt)", "Initialisierung", "getrennt",
        "vom Benutzer immer erlaubt", "für diese Verbindung erlaubt", "vom Benutzer abgelehnt",
        "Freigabe nicht beantwortet", "Freigabe beendet (Quelt gesperrt oder neu geladen)", "Quelt neu geladen",
        "Quelt gesperrt", "Agent-Tools in Quelt eingeschaltet", "Agent-Tools in Quelt ausgeschaltet",
        "Inhaltsaufzeichnung an", "Inhaltsaufzeichnung aus", "Protokoll geleert"
      ])
    },
    es: {
      title: "Tráfico",
      leadOff: "Se registra: hora, programa, herramienta, duración, tamaño y código de error, sin contenido. Se borra al cerrar la app.",
      leadOn: "También se registran los argumentos y las respuestas. Pueden contener datos personales: actívalo solo para resolver problemas.",
      record: "Registrar contenido",
      client: "Programa",
      all: "Todos",
      onlyErrors: "Solo errores",
      events: "Eventos del protocolo",
      clear: "Vaciar",
      empty: "Nada todavía.",
      cols: ["Hora", "Programa", "Evento", "Resultado", "ms", "Tamaño"],
      args: "Argumentos",
      result: "Respuesta",
      error: "Error",
      detail: "Detalles",
      omitted: "Contenido no registrado («Registrar contenido» estaba desactivado).",
      loading: "Cargando…",
      gone: "Esta entrada ya no está en memoria.",
      running: "en curso",
      stats: "Estadísticas",
      totals: function (s) { return "Llamadas: " + s.calls + " · Errores: " + s.errors + " · Listas de herramientas: " + s.toolsLists + " · list_changed: " + s.listChanged; },
      statCols: ["Herramienta", "Llamadas", "Errores", "ms medio", "p95 ms", "ms máx.", "tamaño medio"],
      export: "Exportar",
      exportLead: "Para informes de errores: JSON con estado, estadísticas y todas las entradas, o NDJSON con una entrada por línea. El archivo se guarda en la carpeta Descargas.",
      exportJson: "Exportar como JSON",
      exportNdjson: "Exportar como NDJSON",
      redact: "Ocultar contenido",
      saved: function (path) { return "Guardado: " + path; },
      reveal: "Mostrar en la carpeta",
      kinds: { call: "llamada", tools_list: "lista de herramientas", list_changed: "list_changed", session: "conexión", note: "nota" },
      titles: titles([
        "conectado", "conectado (siempre permitido)", "inicialización", "desconectado",
        "siempre permitido por el usuario", "permitido para esta conexión", "denegado por el usuario",
        "aprobación sin respuesta", "aprobación finalizada (Quelt bloqueado o recargado)", "Quelt recargado",
        "Quelt bloqueado", "herramientas de agente activadas en Quelt", "herramientas de agente desactivadas en Quelt",
        "registro de contenido activado", "registro de contenido desactivado", "registro vaciado"
      ])
    },
    fr: {
      title: "Trafic",
      leadOff: "Enregistré\u00a0: heure, programme, outil, durée, taille et code d'erreur, sans contenu. Effacé à la fermeture de l'app.",
      leadOn: "Les arguments et les réponses sont aussi enregistrés. Ils peuvent contenir des données personnelles\u00a0: activez cette option uniquement pour un dépannage.",
      record: "Enregistrer le contenu",
      client: "Programme",
      all: "Tous",
      onlyErrors: "Erreurs uniquement",
      events: "Événements du protocole",
      clear: "Effacer",
      empty: "Rien pour l'instant.",
      cols: ["Heure", "Programme", "Événement", "Résultat", "ms", "Taille"],
      args: "Arguments",
      result: "Réponse",
      error: "Erreur",
      detail: "Détails",
      omitted: "Contenu non enregistré («\u00a0Enregistrer le contenu\u00a0» était désactivé).",
      loading: "Chargement…",
      gone: "Cette entrée n'est plus en mémoire.",
      running: "en cours",
      stats: "Statistiques",
      totals: function (s) { return "Appels\u00a0: " + s.calls + " · Erreurs\u00a0: " + s.errors + " · Listes d'outils\u00a0: " + s.toolsLists + " · list_changed\u00a0: " + s.listChanged; },
      statCols: ["Outil", "Appels", "Erreurs", "ms moy.", "p95 ms", "ms max.", "taille moy."],
      export: "Exporter",
      exportLead: "Pour les rapports de bogue\u00a0: JSON avec l'état, les statistiques et toutes les entrées, ou NDJSON avec une entrée par ligne. Le fichier est placé dans le dossier Téléchargements.",
      exportJson: "Exporter en JSON",
      exportNdjson: "Exporter en NDJSON",
      redact: "Masquer le contenu",
      saved: function (path) { return "Enregistré\u00a0: " + path; },
      reveal: "Afficher dans le dossier",
      kinds: { call: "appel", tools_list: "liste d'outils", list_changed: "list_changed", session: "connexion", note: "note" },
      titles: titles([
        "connecté", "connecté (toujours autorisé)", "initialisation", "déconnecté",
        "toujours autorisé par l'utilisateur", "autorisé pour cette connexion", "refusé par l'utilisateur",
        "autorisation sans réponse", "autorisation terminée (Quelt verrouillé ou rechargé)", "Quelt rechargé",
        "Quelt verrouillé", "outils d'agent activés dans Quelt", "outils d'agent désactivés dans Quelt",
        "enregistrement du contenu activé", "enregistrement du contenu désactivé", "journal effacé"
      ])
    },
    it: {
      title: "Traffico",
      leadOff: "Vengono registrati ora, programma, strumento, durata, dimensione e codice di errore, senza contenuti. Si cancella alla chiusura dell'app.",
      leadOn: "Vengono registrati anche argomenti e risposte. Possono contenere dati personali: attivalo solo per la risoluzione dei problemi.",
      record: "Registra contenuti",
      client: "Programma",
      all: "Tutti",
      onlyErrors: "Solo errori",
      events: "Eventi di protocollo",
      clear: "Svuota",
      empty: "Ancora niente.",
      cols: ["Ora", "Programma", "Evento", "Esito", "ms", "Dimensione"],
      args: "Argomenti",
      result: "Risposta",
      error: "Errore",
      detail: "Dettagli",
      omitted: "Contenuto non registrato («Registra contenuti» era disattivato).",
      loading: "Caricamento…",
      gone: "Questa voce non è più in memoria.",
      running: "in corso",
      stats: "Statistiche",
      totals: function (s) { return "Chiamate: " + s.calls + " · Errori: " + s.errors + " · Elenchi strumenti: " + s.toolsLists + " · list_changed: " + s.listChanged; },
      statCols: ["Strumento", "Chiamate", "Errori", "ms medi", "p95 ms", "ms max", "dim. media"],
      export: "Esporta",
      exportLead: "Per le segnalazioni di errori: JSON con stato, statistiche e tutte le voci, oppure NDJSON con una voce per riga. Il file finisce nella cartella Download.",
      exportJson: "Esporta come JSON",
      exportNdjson: "Esporta come NDJSON",
      redact: "Oscura i contenuti",
      saved: function (path) { return "Salvato: " + path; },
      reveal: "Mostra nella cartella",
      kinds: { call: "chiamata", tools_list: "elenco strumenti", list_changed: "list_changed", session: "connessione", note: "nota" },
      titles: titles([
        "connesso", "connesso (sempre consentito)", "inizializzazione", "disconnesso",
        "sempre consentito dall'utente", "consentito per questa connessione", "negato dall'utente",
        "approvazione senza risposta", "approvazione terminata (Quelt bloccato o ricaricato)", "Quelt ricaricato",
        "Quelt bloccato", "strumenti per agenti attivati in Quelt", "strumenti per agenti disattivati in Quelt",
        "registrazione contenuti attiva", "registrazione contenuti disattivata", "registro svuotato"
      ])
    },
    nb: {
      title: "Trafikk",
      leadOff: "Registreres: tid, program, verktøy, varighet, størrelse og feilkode, uten innhold. Slettes når appen avsluttes.",
      leadOn: "Argumenter og svar registreres også. De kan inneholde personopplysninger: slå dette på bare for feilsøking.",
      record: "Registrer innhold",
      client: "Program",
      all: "Alle",
      onlyErrors: "Bare feil",
      events: "Protokollhendelser",
      clear: "Tøm",
      empty: "Ingenting ennå.",
      cols: ["Tid", "Program", "Hendelse", "Resultat", "ms", "Størrelse"],
      args: "Argumenter",
      result: "Svar",
      error: "Feil",
      detail: "Detaljer",
      omitted: "Innholdet ble ikke registrert («Registrer innhold» var av).",
      loading: "Laster …",
      gone: "Denne oppføringen finnes ikke lenger i minnet.",
      running: "pågår",
      stats: "Statistikk",
      totals: function (s) { return "Kall: " + s.calls + " · Feil: " + s.errors + " · Verktøylister: " + s.toolsLists + " · list_changed: " + s.listChanged; },
      statCols: ["Verktøy", "Kall", "Feil", "snitt ms", "p95 ms", "maks ms", "snittstørrelse"],
      export: "Eksporter",
      exportLead: "For feilrapporter: JSON med tilstand, statistikk og alle oppføringer, eller NDJSON med én oppføring per linje. Filen havner i Nedlastinger-mappen.",
      exportJson: "Eksporter som JSON",
      exportNdjson: "Eksporter som NDJSON",
      redact: "Skjul innhold",
      saved: function (path) { return "Lagret: " + path; },
      reveal: "Vis i mappen",
      kinds: { call: "kall", tools_list: "verktøyliste", list_changed: "list_changed", session: "tilkobling", note: "merknad" },
      titles: titles([
        "tilkoblet", "tilkoblet (alltid tillatt)", "initialisering", "frakoblet",
        "alltid tillatt av brukeren", "tillatt for denne tilkoblingen", "avslått av brukeren",
        "godkjenning ikke besvart", "godkjenning avsluttet (Quelt låst eller lastet inn på nytt)", "Quelt lastet inn på nytt",
        "Quelt låst", "agentverktøy slått på i Quelt", "agentverktøy slått av i Quelt",
        "registrering av innhold på", "registrering av innhold av", "loggen tømt"
      ])
    },
    nl: {
      title: "Verkeer",
      leadOff: "Vastgelegd: tijd, programma, tool, duur, grootte en foutcode, geen inhoud. Wordt gewist wanneer de app stopt.",
      leadOn: "Ook argumenten en antwoorden worden vastgelegd. Die kunnen persoonsgegevens bevatten: zet dit alleen aan om problemen op te lossen.",
      record: "Inhoud vastleggen",
      client: "Programma",
      all: "Alle",
      onlyErrors: "Alleen fouten",
      events: "Protocolgebeurtenissen",
      clear: "Wissen",
      empty: "Nog niets.",
      cols: ["Tijd", "Programma", "Gebeurtenis", "Resultaat", "ms", "Grootte"],
      args: "Argumenten",
      result: "Antwoord",
      error: "Fout",
      detail: "Details",
      omitted: "Inhoud niet vastgelegd (“Inhoud vastleggen” stond uit).",
      loading: "Laden …",
      gone: "Deze vermelding staat niet meer in het geheugen.",
      running: "bezig",
      stats: "Statistieken",
      totals: function (s) { return "Aanroepen: " + s.calls + " · Fouten: " + s.errors + " · Toollijsten: " + s.toolsLists + " · list_changed: " + s.listChanged; },
      statCols: ["Tool", "Aanroepen", "Fouten", "gem. ms", "p95 ms", "max. ms", "gem. grootte"],
      export: "Exporteren",
      exportLead: "Voor foutrapporten: JSON met status, statistieken en alle vermeldingen, of NDJSON met één vermelding per regel. Het bestand komt in de map Downloads.",
      exportJson: "Exporteren als JSON",
      exportNdjson: "Exporteren als NDJSON",
      redact: "Inhoud onleesbaar maken",
      saved: function (path) { return "Opgeslagen: " + path; },
      reveal: "Tonen in map",
      kinds: { call: "aanroep", tools_list: "toollijst", list_changed: "list_changed", session: "verbinding", note: "notitie" },
      titles: titles([
        "verbonden", "verbonden (altijd toegestaan)", "initialisatie", "verbinding verbroken",
        "altijd toegestaan door de gebruiker", "toegestaan voor deze verbinding", "geweigerd door de gebruiker",
        "goedkeuring niet beantwoord", "goedkeuring beëindigd (Quelt vergrendeld of herladen)", "Quelt herladen",
        "Quelt vergrendeld", "agenttools ingeschakeld in Quelt", "agenttools uitgeschakeld in Quelt",
        "inhoud vastleggen aan", "inhoud vastleggen uit", "logboek gewist"
      ])
    },
    pl: {
      title: "Ruch",
      leadOff: "Rejestrowane: czas, program, narzędzie, czas trwania, rozmiar i kod błędu, bez treści. Usuwane po zamknięciu aplikacji.",
      leadOn: "Rejestrowane są też argumenty i odpowiedzi. Mogą zawierać dane osobowe: włączaj to tylko do diagnozowania problemów.",
      record: "Rejestruj treść",
      client: "Program",
      all: "Wszystkie",
      onlyErrors: "Tylko błędy",
      events: "Zdarzenia protokołu",
      clear: "Wyczyść",
      empty: "Jeszcze nic.",
      cols: ["Czas", "Program", "Zdarzenie", "Wynik", "ms", "Rozmiar"],
      args: "Argumenty",
      result: "Odpowiedź",
      error: "Błąd",
      detail: "Szczegóły",
      omitted: "Treść nie została zarejestrowana („Rejestruj treść” było wyłączone).",
      loading: "Wczytywanie…",
      gone: "Tego wpisu nie ma już w pamięci.",
      running: "w toku",
      stats: "Statystyki",
      totals: function (s) { return "Wywołania: " + s.calls + " · Błędy: " + s.errors + " · Listy narzędzi: " + s.toolsLists + " · list_changed: " + s.listChanged; },
      statCols: ["Narzędzie", "Wywołania", "Błędy", "śr. ms", "p95 ms", "maks. ms", "śr. rozmiar"],
      export: "Eksport",
      exportLead: "Do zgłoszeń błędów: JSON ze stanem, statystykami i wszystkimi wpisami albo NDJSON z jednym wpisem w wierszu. Plik trafia do folderu Pobrane.",
      exportJson: "Eksportuj jako JSON",
      exportNdjson: "Eksportuj jako NDJSON",
      redact: "Ukryj treść",
      saved: function (path) { return "Zapisano: " + path; },
      reveal: "Pokaż w folderze",
      kinds: { call: "wywołanie", tools_list: "lista narzędzi", list_changed: "list_changed", session: "połączenie", note: "notatka" },
      titles: titles([
        "połączono", "połączono (zawsze dozwolone)", "inicjalizacja", "rozłączono",
        "zawsze dozwolone przez użytkownika", "dozwolone dla tego połączenia", "odrzucone przez użytkownika",
        "brak odpowiedzi na prośbę o zgodę", "zgoda wygasła (Quelt zablokowany lub przeładowany)", "Quelt przeładowany",
        "Quelt zablokowany", "narzędzia agentów włączone w Quelt", "narzędzia agentów wyłączone w Quelt",
        "rejestrowanie treści włączone", "rejestrowanie treści wyłączone", "dziennik wyczyszczony"
      ])
    }
  };

  var t = AgentUi.pick(TEXTS);

  var view = {
    client: "",
    onlyErrors: false,
    events: true,
    redact: false,
    statsOpen: false,
    opened: {},
    details: {},
    lastExport: null // {ok: true, path} or {ok: false, text}
  };

  function formatSize(bytes) {
    if (bytes === undefined || bytes === null) return "";
    if (bytes < 1024) return bytes + " B";
    var kb = bytes / 1024;
    return (bytes < 10240 ? kb.toFixed(1) : String(Math.round(kb))) + " KB";
  }

  function visibleEntries(log, v) {
    return (log || []).filter(function (entry) {
      return (
        (!v.client || entry.client === v.client) &&
        (!v.onlyErrors || entry.status === "error") &&
        (v.events || entry.kind === "call")
      );
    });
  }

  function programs(log) {
    var seen = {};
    (log || []).forEach(function (entry) {
      if (entry.client) seen[entry.client] = true;
    });
    return Object.keys(seen).sort(function (a, b) {
      return a < b ? -1 : a > b ? 1 : 0;
    });
  }

  // JSON text split into coloured pieces: keys, strings, numbers and the three words.
  function jsonPieces(text) {
    var pattern = /("(?:\\.|[^"\\])*")(\s*:)?|\b(true|false|null)\b|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/g;
    var pieces = [];
    var last = 0;
    var match;
    while ((match = pattern.exec(text))) {
      if (match.index > last) pieces.push({ text: text.slice(last, match.index) });
      if (match[1] !== undefined) {
        if (match[2] !== undefined) {
          pieces.push({ cls: "k", text: match[1] });
          pieces.push({ text: match[2] });
        } else {
          pieces.push({ cls: "s", text: match[1] });
        }
      } else if (match[3] !== undefined) {
        pieces.push({ cls: "w", text: match[3] });
      } else {
        pieces.push({ cls: "n", text: match[4] });
      }
      last = pattern.lastIndex;
    }
    if (last < text.length) pieces.push({ text: text.slice(last) });
    return pieces;
  }

  function jsonBlock(value) {
    var text = typeof value === "string" ? value : JSON.stringify(value, null, 2);
    return el(
      "pre",
      { class: "json mono" },
      jsonPieces(text).map(function (piece) {
        return piece.cls ? el("span", { class: piece.cls }, piece.text) : piece.text;
      })
    );
  }

  function errorBlock(text) {
    try {
      return jsonBlock(JSON.parse(text));
    } catch (e) {
      return jsonBlock(String(text));
    }
  }

  function detailCell(detail) {
    if (detail === "loading") return el("p", { class: "muted small" }, t.loading);
    if (!detail || detail === "gone") return el("p", { class: "muted small" }, t.gone);
    var parts = [];
    if ("args" in detail) parts.push(el("h3", {}, t.args), jsonBlock(detail.args));
    if ("result" in detail) parts.push(el("h3", {}, t.result), jsonBlock(detail.result));
    if ("error" in detail) parts.push(el("h3", {}, t.error), errorBlock(detail.error));
    if ("detail" in detail) parts.push(el("h3", {}, t.detail), jsonBlock(detail.detail));
    if (detail.payloadOmitted) parts.push(el("p", { class: "muted small" }, t.omitted));
    return parts;
  }

  function toggle(entry, refresh) {
    if (view.opened[entry.id]) {
      delete view.opened[entry.id];
      refresh();
      return;
    }
    view.opened[entry.id] = true;
    if (view.details[entry.id] !== undefined) {
      refresh();
      return;
    }
    view.details[entry.id] = "loading";
    refresh();
    AgentUi.invoke("agent_ui_log_entry", { id: entry.id }).then(
      function (full) {
        view.details[entry.id] = full || "gone";
        refresh();
      },
      function () {
        view.details[entry.id] = "gone";
        refresh();
      }
    );
  }

  function resultCell(entry) {
    if (entry.status === "running") return el("td", { class: "r-running" }, t.running);
    if (entry.status === "ok") return el("td", { class: "r-ok" }, "ok");
    if (entry.status === "error") return el("td", { class: "r-error" }, entry.code || "error");
    return el("td", {});
  }

  function eventCell(entry, expandable, open) {
    var tri = expandable ? el("span", { class: "tri", "aria-hidden": "true" }, "▸") : null;
    if (entry.kind === "call") return el("td", {}, tri, el("span", { class: "mono" }, entry.tool));
    var kinds = t.kinds;
    var shown = Object.prototype.hasOwnProperty.call(t.titles, entry.title) ? t.titles[entry.title] : entry.title;
    return el(
      "td",
      {},
      tri,
      el("span", { class: "kind" }, Object.prototype.hasOwnProperty.call(kinds, entry.kind) ? kinds[entry.kind] : entry.kind),
      " ",
      shown
    );
  }

  function rows(entries, refresh) {
    var out = [];
    entries.forEach(function (entry) {
      var expandable = !!(entry.hasPayload || entry.payloadOmitted);
      var open = expandable && !!view.opened[entry.id];
      var onKey = function (event) {
        if (event.key !== "Enter" && event.key !== " ") return;
        event.preventDefault();
        toggle(entry, refresh);
      };
      out.push(
        el(
          "tr",
          {
            class: (entry.kind === "call" ? "call" : "event") + (expandable ? " expandable" : ""),
            "data-id": entry.id,
            tabindex: expandable ? "0" : null,
            "aria-expanded": expandable ? String(open) : null,
            onclick: expandable ? function () { toggle(entry, refresh); } : null,
            onkeydown: expandable ? onKey : null
          },
          el("td", { class: "mono small" }, AgentUi.time(entry.at)),
          el("td", {}, entry.client || ""),
          eventCell(entry, expandable, open),
          resultCell(entry),
          el("td", { class: "num" }, entry.durationMs === undefined ? "" : String(entry.durationMs)),
          el("td", { class: "num" }, formatSize(entry.bytes))
        )
      );
      if (open) out.push(el("tr", { class: "detail-row" }, el("td", { class: "detail", colspan: "6" }, detailCell(view.details[entry.id]))));
    });
    return out;
  }

  function statsBlock(stats) {
    var s = (stats && stats.totals) || { calls: 0, errors: 0, toolsLists: 0, listChanged: 0 };
    var tools = (stats && stats.tools) || [];
    var details = el(
      "details",
      {
        class: "stats",
        open: view.statsOpen,
        ontoggle: function () {
          view.statsOpen = details.open;
        }
      },
      el("summary", {}, t.stats + " · " + t.totals(s)),
      tools.length === 0
        ? el("p", { class: "empty" }, t.empty)
        : el(
            "table",
            {},
            el("thead", {}, el("tr", {}, t.statCols.map(function (label, i) {
              return el("th", { class: i ? "num" : null }, label);
            }))),
            el("tbody", {}, tools.map(function (row) {
              return el(
                "tr",
                {},
                el("td", { class: "mono small" }, row.tool),
                el("td", { class: "num" }, String(row.calls)),
                el("td", { class: "num" + (row.errors ? " errors" : "") }, String(row.errors)),
                el("td", { class: "num" }, String(row.avgMs)),
                el("td", { class: "num" }, String(row.p95Ms)),
                el("td", { class: "num" }, String(row.maxMs)),
                el("td", { class: "num" }, formatSize(row.avgBytes))
              );
            }))
          )
    );
    return details;
  }

  function exportTo(format, refresh) {
    AgentUi.invoke("agent_ui_export", { format: format, redact: view.redact }).then(
      function (path) {
        view.lastExport = { ok: true, path: String(path) };
        refresh();
      },
      function (error) {
        view.lastExport = { ok: false, text: String(error) };
        refresh();
      }
    );
  }

  function exportBlock(refresh) {
    var last = view.lastExport;
    var redact = el("input", {
      type: "checkbox",
      checked: view.redact,
      onchange: function () {
        view.redact = redact.checked;
      }
    });
    return el(
      "div",
      { class: "export" },
      el("h3", {}, t.export),
      el("p", { class: "muted small" }, t.exportLead),
      el(
        "div",
        { class: "row wrap" },
        el("button", { type: "button", class: "primary", "data-format": "json", onclick: function () { exportTo("json", refresh); } }, t.exportJson),
        el("button", { type: "button", "data-format": "ndjson", onclick: function () { exportTo("ndjson", refresh); } }, t.exportNdjson),
        el("label", { class: "row small" }, redact, t.redact)
      ),
      last && !last.ok ? el("p", { class: "note export-result" }, last.text) : null,
      last && last.ok
        ? el(
            "p",
            { class: "note info export-result" },
            t.saved(last.path),
            " ",
            el("button", { type: "button", class: "quiet", onclick: function () {
              AgentUi.invoke("agent_ui_reveal_export", {}).catch(function () {});
            } }, t.reveal)
          )
        : null
    );
  }

  function section(state, refresh) {
    var recording = !!state.recording;
    var log = state.log || [];
    var entries = visibleEntries(log, view);
    var toggleSwitch = el("input", {
      type: "checkbox",
      role: "switch",
      "aria-label": t.record,
      checked: recording,
      onchange: function () {
        AgentUi.invoke("agent_ui_set_recording", { recording: toggleSwitch.checked }).then(refresh, function () {});
      }
    });
    var filter = el(
      "select",
      {
        "aria-label": t.client,
        onchange: function () {
          view.client = filter.value;
          refresh();
        }
      },
      el("option", { value: "" }, t.all),
      programs(log).map(function (name) {
        return el("option", { value: name, selected: name === view.client }, name);
      })
    );
    var onlyErrors = el("input", {
      type: "checkbox",
      checked: view.onlyErrors,
      onchange: function () {
        view.onlyErrors = onlyErrors.checked;
        refresh();
      }
    });
    var events = el("input", {
      type: "checkbox",
      checked: view.events,
      onchange: function () {
        view.events = events.checked;
        refresh();
      }
    });
    var clear = el(
      "button",
      {
        type: "button",
        class: "quiet",
        onclick: function () {
          view.opened = {};
          view.details = {};
          AgentUi.invoke("agent_ui_clear_log", {}).then(refresh, function () {});
        }
      },
      t.clear
    );
    return el(
      "section",
      { class: "card always traffic" },
      el(
        "div",
        { class: "row" },
        el("h2", { class: "grow" }, t.title),
        el("span", { class: "muted small" }, t.record),
        el("label", { class: "switch" }, toggleSwitch, el("span", { class: "track" }))
      ),
      recording ? el("p", { class: "note lead" }, t.leadOn) : el("p", { class: "muted small lead" }, t.leadOff),
      el(
        "div",
        { class: "toolbar" },
        el("label", { class: "row small" }, t.client, filter),
        el("label", { class: "row small" }, onlyErrors, t.onlyErrors),
        el("label", { class: "row small" }, events, t.events),
        el("span", { class: "grow" }),
        clear
      ),
      entries.length === 0
        ? el("p", { class: "empty" }, t.empty)
        : el(
            "div",
            { class: "log" },
            el(
              "table",
              {},
              el("thead", {}, el("tr", {}, t.cols.map(function (label, i) {
                return el("th", { class: i >= 4 ? "num" : null }, label);
              }))),
              el("tbody", {}, rows(entries, refresh))
            )
          ),
      statsBlock(state.stats),
      exportBlock(refresh)
    );
  }

  return {
    section: section,
    TEXTS: TEXTS,
    formatSize: formatSize,
    visibleEntries: visibleEntries,
    jsonPieces: jsonPieces
  };
})();
