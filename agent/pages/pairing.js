// The approval page: who asks for agent access, and the user's answer. The buttons pause for a
// moment after every rendering, focus and visibility change, so that a window that appears
// while the user types elsewhere cannot be answered by a stray key or click.
(function () {
  "use strict";

  var ARM_DELAY_MS = 1200;
  var el = AgentUi.el;

  var t = AgentUi.pick({
    en: {
      title: function (name) { return name + " wants to access Quelt"; },
      lead: "It can then use Quelt's agent tools: look at databases and apps and, after you confirm in Quelt, make changes.",
      program: "Program",
      path: "Path",
      signature: "File check",
      signedBy: function (name) { return "Program file checked (" + name + ")"; },
      unsigned: "Program file not checked",
      startedBy: "Started by",
      claims: "Calls itself",
      quoted: function (text) { return "\"" + text + "\""; },
      interpreter: "This is an interpreter (such as node or python). It runs any script, so an approval only covers this connection.",
      unsignedNote: "The program file could not be checked, so an approval only covers this connection.",
      until: "An approval for this connection ends when Quelt locks or the connection ends.",
      deny: "Deny",
      once: "This connection only",
      allow: "Allow",
      always: "Always allow",
      gone: "The program has already disconnected.",
      decided: "This request has already been answered."
    },
    de: {
      title: function (name) { return name + " möchte auf Quelt zugreifen"; },
      lead: "Es kann dann die Agent-Werkzeuge von Quelt nutzen: Datenbanken und Apps ansehen und, nachdem du in Quelt bestätigt hast, Änderungen vornehmen.",
      program: "Programm",
      path: "Pfad",
      signature: "Dateiprüfung",
      signedBy: function (name) { return "Programmdatei geprüft (" + name + ")"; },
      unsigned: "Programmdatei nicht geprüft",
      startedBy: "Gestartet von",
      claims: "Nennt sich",
      quoted: function (text) { return "„" + text + "“"; },
      interpreter: "Dies ist ein Interpreter (z. B. node oder python). Er führt beliebige Skripte aus, daher gilt eine Freigabe nur für diese Verbindung.",
      unsignedNote: "Die Programmdatei konnte nicht geprüft werden, daher gilt eine Freigabe nur für diese Verbindung.",
      until: "Eine Freigabe für diese Verbindung endet, wenn Quelt sperrt oder die Verbindung endet.",
      deny: "Ablehnen",
      once: "Nur diese Verbindung",
      allow: "Erlauben",
      always: "Immer erlauben",
      gone: "Das Programm hat die Verbindung bereits getrennt.",
      decided: "Diese Anfrage wurde bereits beantwortet."
    },
    es: {
      title: function (name) { return name + " quiere acceder a Quelt"; },
      lead: "Así podrá usar las herramientas de agente de Quelt: consultar bases de datos y apps y, cuando lo confirmes en Quelt, hacer cambios.",
      program: "Programa",
      path: "Ruta",
      signature: "Comprobación",
      signedBy: function (name) { return "Archivo del programa comprobado (" + name + ")"; },
      unsigned: "Archivo del programa sin comprobar",
      startedBy: "Iniciado por",
      claims: "Se hace llamar",
      quoted: function (text) { return "«" + text + "»"; },
      interpreter: "Es un intérprete (como node o python). Ejecuta cualquier script, por lo que una aprobación solo vale para esta conexión.",
      unsignedNote: "No se ha podido comprobar el archivo del programa, por lo que una aprobación solo vale para esta conexión.",
      until: "Una aprobación para esta conexión termina cuando Quelt se bloquea o la conexión se cierra.",
      deny: "Denegar",
      once: "Solo esta conexión",
      allow: "Permitir",
      always: "Permitir siempre",
      gone: "El programa ya se ha desconectado.",
      decided: "Esta solicitud ya se ha respondido."
    },
    fr: {
      title: function (name) { return name + " veut accéder à Quelt"; },
      lead: "Il pourra alors utiliser les outils d'agent de Quelt\u00a0: consulter les bases de données et les apps et, après votre confirmation dans Quelt, effectuer des modifications.",
      program: "Programme",
      path: "Chemin",
      signature: "Vérification",
      signedBy: function (name) { return "Fichier du programme vérifié (" + name + ")"; },
      unsigned: "Fichier du programme non vérifié",
      startedBy: "Lancé par",
      claims: "Se présente comme",
      quoted: function (text) { return "«\u00a0" + text + "\u00a0»"; },
      interpreter: "Il s'agit d'un interpréteur (comme node ou python). Il exécute n'importe quel script\u00a0; une autorisation ne vaut donc que pour cette connexion.",
      unsignedNote: "Le fichier du programme n'a pas pu être vérifié\u00a0; une autorisation ne vaut donc que pour cette connexion.",
      until: "Une autorisation pour cette connexion prend fin lorsque Quelt se verrouille ou que la connexion se termine.",
      deny: "Refuser",
      once: "Cette connexion uniquement",
      allow: "Autoriser",
      always: "Toujours autoriser",
      gone: "Le programme s'est déjà déconnecté.",
      decided: "Cette demande a déjà reçu une réponse."
    },
    it: {
      title: function (name) { return name + " vuole accedere a Quelt"; },
      lead: "Potrà usare gli strumenti per agenti di Quelt: consultare database e app e, dopo la tua conferma in Quelt, apportare modifiche.",
      program: "Programma",
      path: "Percorso",
      signature: "Verifica",
      signedBy: function (name) { return "File del programma verificato (" + name + ")"; },
      unsigned: "File del programma non verificato",
      startedBy: "Avviato da",
      claims: "Si presenta come",
      quoted: function (text) { return "«" + text + "»"; },
      interpreter: "Questo è un interprete (come node o python). Esegue qualsiasi script, quindi un'approvazione vale solo per questa connessione.",
      unsignedNote: "Non è stato possibile verificare il file del programma, quindi un'approvazione vale solo per questa connessione.",
      until: "Un'approvazione per questa connessione termina quando Quelt si blocca o la connessione si chiude.",
      deny: "Nega",
      once: "Solo questa connessione",
      allow: "Consenti",
      always: "Consenti sempre",
      gone: "Il programma si è già disconnesso.",
      decided: "A questa richiesta è già stata data una risposta."
    },
    nb: {
      title: function (name) { return name + " vil ha tilgang til Quelt"; },
      lead: "Da kan det bruke agentverktøyene i Quelt: se på databaser og apper og, etter at du har bekreftet i Quelt, gjøre endringer.",
      program: "Program",
      path: "Bane",
      signature: "Filkontroll",
      signedBy: function (name) { return "Programfilen er kontrollert (" + name + ")"; },
      unsigned: "Programfilen er ikke kontrollert",
      startedBy: "Startet av",
      claims: "Kaller seg",
      quoted: function (text) { return "«" + text + "»"; },
      interpreter: "Dette er en tolker (for eksempel node eller python). Den kjører hvilket som helst skript, så en godkjenning gjelder bare denne tilkoblingen.",
      unsignedNote: "Programfilen kunne ikke kontrolleres, så en godkjenning gjelder bare denne tilkoblingen.",
      until: "En godkjenning for denne tilkoblingen opphører når Quelt låses eller tilkoblingen avsluttes.",
      deny: "Avslå",
      once: "Bare denne tilkoblingen",
      allow: "Tillat",
      always: "Tillat alltid",
      gone: "Programmet har allerede koblet fra.",
      decided: "Denne forespørselen er allerede besvart."
    },
    nl: {
      title: function (name) { return name + " wil toegang tot Quelt"; },
      lead: "Het kan dan de agenttools van Quelt gebruiken: databases en apps bekijken en, nadat je in Quelt hebt bevestigd, wijzigingen aanbrengen.",
      program: "Programma",
      path: "Pad",
      signature: "Bestandscontrole",
      signedBy: function (name) { return "Programmabestand gecontroleerd (" + name + ")"; },
      unsigned: "Programmabestand niet gecontroleerd",
      startedBy: "Gestart door",
      claims: "Noemt zichzelf",
      quoted: function (text) { return "“" + text + "”"; },
      interpreter: "Dit is een interpreter (zoals node of python). Die voert elk script uit, dus een goedkeuring geldt alleen voor deze verbinding.",
      unsignedNote: "Het programmabestand kon niet worden gecontroleerd, dus een goedkeuring geldt alleen voor deze verbinding.",
      until: "Een goedkeuring voor deze verbinding vervalt wanneer Quelt wordt vergrendeld of de verbinding wordt verbroken.",
      deny: "Weigeren",
      once: "Alleen deze verbinding",
      allow: "Toestaan",
      always: "Altijd toestaan",
      gone: "Het programma heeft de verbinding al verbroken.",
      decided: "Dit verzoek is al beantwoord."
    },
    pl: {
      title: function (name) { return name + " chce uzyskać dostęp do Quelt"; },
      lead: "Będzie mógł wtedy korzystać z narzędzi agentów Quelt: przeglądać bazy danych i aplikacje, a po Twoim potwierdzeniu w Quelt wprowadzać zmiany.",
      program: "Program",
      path: "Ścieżka",
      signature: "Kontrola pliku",
      signedBy: function (name) { return "Plik programu sprawdzony (" + name + ")"; },
      unsigned: "Plik programu niesprawdzony",
      startedBy: "Uruchomiony przez",
      claims: "Przedstawia się jako",
      quoted: function (text) { return "„" + text + "”"; },
      interpreter: "To jest interpreter (np. node lub python). Uruchamia dowolne skrypty, dlatego zgoda obejmuje tylko to połączenie.",
      unsignedNote: "Nie udało się sprawdzić pliku programu, dlatego zgoda obejmuje tylko to połączenie.",
      until: "Zgoda na to połączenie wygasa, gdy Quelt zostanie zablokowany lub połączenie się zakończy.",
      deny: "Odmów",
      once: "Tylko to połączenie",
      allow: "Zezwól",
      always: "Zawsze zezwalaj",
      gone: "Program już się rozłączył.",
      decided: "Na tę prośbę już odpowiedziano."
    }
  });

  var root = document.getElementById("app");
  var id = Number(new URLSearchParams(window.location.search).get("id") || 0);
  var armed = [];
  var armTimer = null;
  var shown = 0; // rendering number: a late answer of an older reading draws nothing

  function arm() {
    clearTimeout(armTimer);
    armed.forEach(function (button) {
      button.disabled = true;
    });
    armTimer = setTimeout(function () {
      armed.forEach(function (button) {
        button.disabled = false;
      });
    }, ARM_DELAY_MS);
  }

  function card(text) {
    clearTimeout(armTimer);
    armed = [];
    root.replaceChildren(el("section", { class: "card" }, el("p", {}, text)));
  }

  function decide(decision) {
    armed.forEach(function (button) {
      button.disabled = true;
    });
    AgentUi.invoke("agent_ui_pairing_decide", { id: id, decision: decision }).catch(function () {
      card(t.gone);
    });
  }

  function render(info) {
    var client = info.client || {};
    document.title = t.title(client.name);
    var facts = el(
      "dl",
      { class: "facts" },
      el("dt", {}, t.program),
      el("dd", {}, el("strong", {}, client.name)),
      el("dt", {}, t.signature),
      el("dd", {}, AgentUi.signerBadge(client, t)),
      el("dt", {}, t.path),
      el("dd", { class: "mono" }, client.path),
      client.launchedBy ? [el("dt", {}, t.startedBy), el("dd", { class: "mono" }, client.launchedBy)] : null,
      info.clientInfo ? [el("dt", {}, t.claims), el("dd", {}, t.quoted(info.clientInfo))] : null
    );
    var note = client.interpreter
      ? el("p", { class: "note" }, t.interpreter)
      : !client.signer
        ? el("p", { class: "note" }, t.unsignedNote)
        : null;
    var deny = el("button", { type: "button", class: "danger", onclick: function () { decide("deny"); } }, t.deny);
    var buttons = [deny];
    var second;
    var third = null;
    if (info.listable) {
      second = el("button", { type: "button", onclick: function () { decide("connection"); } }, t.once);
      third = el("button", { type: "button", class: "primary", onclick: function () { decide("always"); } }, t.always);
    } else {
      second = el("button", { type: "button", class: "primary", onclick: function () { decide("connection"); } }, t.allow);
    }
    buttons.push(second);
    if (third) buttons.push(third);
    var heading = el("h1", { tabindex: "-1" }, t.title(client.name));
    root.replaceChildren(
      el(
        "div",
        { class: "stack" },
        el("header", { class: "row" }, el("span", { class: "shield", "aria-hidden": "true" }), heading),
        el("p", { class: "muted" }, t.lead),
        el("section", { class: "card" }, facts),
        note,
        el("p", { class: "muted small" }, t.until),
        el("div", { class: "row buttons" }, deny, el("span", { class: "grow" }), second, third)
      )
    );
    heading.focus();
    armed = buttons;
    arm();
  }

  function show() {
    var number = ++shown;
    AgentUi.invoke("agent_ui_pairing_info", { id: id }).then(
      function (info) {
        if (number !== shown) return;
        if (!info || !info.pending) return card(info ? t.decided : t.gone);
        render(info);
      },
      function () {
        if (number === shown) card(t.gone);
      }
    );
  }

  AgentUi.onLanguage(show);
  window.addEventListener("focus", arm);
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "visible") arm();
  });
  window.addEventListener("keydown", function (event) {
    if (event.key !== "Escape") return;
    event.preventDefault();
    AgentUi.invoke("agent_ui_pairing_decide", { id: id, decision: "deny" }).catch(function () {});
  });
  show();
})();
