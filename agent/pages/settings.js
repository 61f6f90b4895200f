// The settings page: the state of agent access, the connection section, the connected and the
// always-allowed programs and the traffic view, read from the shell once a second and redrawn
// only when something changed.
(function () {
  "use strict";

  var el = AgentUi.el;

  function counted(one, many) {
    return function (n) { return n === 1 ? one : many.replace("#", n); };
  }

  var t = AgentUi.pick({
    en: {
      title: "Agent Access",
      lead: "AI agents such as Goose or Claude Code can use Quelt's tools through quelt-mcp. Quelt asks before a program may connect and still confirms changes itself.",
      on: "Agent access on",
      off: "Agent access off",
      switchOnHint: "The switch is in Quelt under Preferences → General → \"Offer agent tools\", the same one as for WebMCP in the browser.",
      queltLocked: "Quelt locked",
      queltUnlocked: "Quelt unlocked",
      queltNotLoaded: "Quelt not loaded",
      toolsOn: function (n) { return n + " tools offered"; },
      toolsOffHint: "Switch on Preferences → General → \"Offer agent tools\" in Quelt.",
      clients: "Connected",
      noClients: "No agent connected.",
      disconnect: "Disconnect",
      disconnectAll: "Disconnect all",
      approval: { pending: "waiting for approval", connection: "allowed for this connection", listed: "always allowed", denied: "denied" },
      interpreter: "Interpreter",
      calls: counted("1 call", "# calls"),
      since: function (time) { return "since " + time; },
      claims: function (name) { return "calls itself \"" + name + "\""; },
      allowed: "Always allowed programs",
      allowedLead: "Only programs whose file could be checked, bound to path and file fingerprint: a changed file asks again. Interpreters ask on every connection.",
      noAllowed: "None yet.",
      remove: "Remove",
      added: function (date) { return "allowed on " + date; },
      signedBy: function (name) { return "Program file checked (" + name + ")"; },
      unsigned: "Program file not checked"
    },
    de: {
      title: "Agent-Zugriff",
      lead: "KI-Agents wie Goose oder Claude Code können die Werkzeuge von Quelt über quelt-mcp nutzen. Quelt fragt, bevor sich ein Programm verbinden darf, und bestätigt Änderungen weiterhin selbst.",
      on: "Agent-Zugriff an",
      off: "Agent-Zugriff aus",
      switchOnHint: "Der Schalter ist in Quelt unter Einstellungen → Allgemein → \"Agent-Tools anbieten\", derselbe wie für WebMCP im Browser.",
      queltLocked: "Quelt gesperrt",
      queltUnlocked: "Quelt entsperrt",
      queltNotLoaded: "Quelt nicht geladen",
      toolsOn: function (n) { return n + " Tools angeboten"; },
      toolsOffHint: "Schalte in Quelt Einstellungen → Allgemein → \"Agent-Tools anbieten\" ein.",
      clients: "Verbunden",
      noClients: "Kein Agent verbunden.",
      disconnect: "Trennen",
      disconnectAll: "Alle trennen",
      approval: { pending: "wartet auf Freigabe", connection: "für diese Verbindung erlaubt", listed: "immer erlaubt", denied: "abgelehnt" },
      interpreter: "Interpreter",
      calls: counted("1 Aufruf", "# Aufrufe"),
      since: function (time) { return "seit " + time; },
      claims: function (name) { return "nennt sich \"" + name + "\""; },
      allowed: "Immer erlaubte Programme",
      allowedLead: "Nur Programme, deren Datei geprüft werden konnte, gebunden an Pfad und Dateifingerabdruck: Eine geänderte Datei fragt erneut. Interpreter fragen bei jeder Verbindung.",
      noAllowed: "Noch keine.",
      remove: "Entfernen",
      added: function (date) { return "erlaubt am " + date; },
      signedBy: function (name) { return "Programmdatei geprüft (" + name + ")"; },
      unsigned: "Programmdatei nicht geprüft"
    },
    es: {
      title: "Acceso de agentes",
      lead: "Los agentes de IA como Goose o Claude Code pueden usar las herramientas de Quelt a través de quelt-mcp. Quelt pregunta antes de que un programa pueda conectarse y sigue confirmando él mismo los cambios.",
      on: "Acceso de agentes activado",
      off: "Acceso de agentes desactivado",
      switchOnHint: "El interruptor está en Quelt, en Preferencias → General → \"Ofrecer herramientas de agente\", el mismo que para WebMCP en el navegador.",
      queltLocked: "Quelt bloqueado",
      queltUnlocked: "Quelt desbloqueado",
      queltNotLoaded: "Quelt no cargado",
      toolsOn: counted("1 herramienta ofrecida", "# herramientas ofrecidas"),
      toolsOffHint: "Activa Preferencias → General → \"Ofrecer herramientas de agente\" en Quelt.",
      clients: "Conectados",
      noClients: "Ningún agente conectado.",
      disconnect: "Desconectar",
      disconnectAll: "Desconectar todos",
      approval: { pending: "esperando aprobación", connection: "permitido para esta conexión", listed: "siempre permitido", denied: "denegado" },
      interpreter: "Intérprete",
      calls: counted("1 llamada", "# llamadas"),
      since: function (time) { return "desde las " + time; },
      claims: function (name) { return "se hace llamar \"" + name + "\""; },
      allowed: "Programas siempre permitidos",
      allowedLead: "Solo programas cuyo archivo se pudo comprobar, vinculados a la ruta y a la huella del archivo: si el archivo cambia, se vuelve a preguntar. Los intérpretes preguntan en cada conexión.",
      noAllowed: "Ninguno todavía.",
      remove: "Quitar",
      added: function (date) { return "permitido el " + date; },
      signedBy: function (name) { return "Archivo del programa comprobado (" + name + ")"; },
      unsigned: "Archivo del programa sin comprobar"
    },
    fr: {
      title: "Accès des agents",
      lead: "Les agents IA comme Goose ou Claude Code peuvent utiliser les outils de Quelt via quelt-mcp. Quelt demande avant qu'un programme puisse se connecter et confirme toujours lui-même les modifications.",
      on: "Accès des agents activé",
      off: "Accès des agents désactivé",
      switchOnHint: "Le réglage se trouve dans Quelt sous Préférences → Général → \"Proposer les outils d'agent\", le même que pour WebMCP dans le navigateur.",
      queltLocked: "Quelt verrouillé",
      queltUnlocked: "Quelt déverrouillé",
      queltNotLoaded: "Quelt non chargé",
      toolsOn: function (n) { return n <= 1 ? n + " outil proposé" : n + " outils proposés"; },
      toolsOffHint: "Activez Préférences → Général → \"Proposer les outils d'agent\" dans Quelt.",
      clients: "Connectés",
      noClients: "Aucun agent connecté.",
      disconnect: "Déconnecter",
      disconnectAll: "Tout déconnecter",
      approval: { pending: "en attente d'autorisation", connection: "autorisé pour cette connexion", listed: "toujours autorisé", denied: "refusé" },
      interpreter: "Interpréteur",
      calls: function (n) { return n <= 1 ? n + " appel" : n + " appels"; },
      since: function (time) { return "depuis " + time; },
      claims: function (name) { return "se présente comme \"" + name + "\""; },
      allowed: "Programmes toujours autorisés",
      allowedLead: "Uniquement les programmes dont le fichier a pu être vérifié, liés au chemin et à l'empreinte du fichier\u00a0: un fichier modifié redemande. Les interpréteurs demandent à chaque connexion.",
      noAllowed: "Aucun pour l'instant.",
      remove: "Retirer",
      added: function (date) { return "autorisé le " + date; },
      signedBy: function (name) { return "Fichier du programme vérifié (" + name + ")"; },
      unsigned: "Fichier du programme non vérifié"
    },
    it: {
      title: "Accesso agenti",
      lead: "Agenti IA come Goose o Claude Code possono usare gli strumenti di Quelt tramite quelt-mcp. Quelt chiede prima che un programma possa connettersi e conferma comunque le modifiche da sé.",
      on: "Accesso agenti attivo",
      off: "Accesso agenti disattivato",
      switchOnHint: "L'interruttore si trova in Quelt in Preferenze → Generali → \"Offri strumenti per agenti\", lo stesso usato per WebMCP nel browser.",
      queltLocked: "Quelt bloccato",
      queltUnlocked: "Quelt sbloccato",
      queltNotLoaded: "Quelt non caricato",
      toolsOn: counted("1 strumento offerto", "# strumenti offerti"),
      toolsOffHint: "Attiva Preferenze → Generali → \"Offri strumenti per agenti\" in Quelt.",
      clients: "Connessi",
      noClients: "Nessun agente connesso.",
      disconnect: "Disconnetti",
      disconnectAll: "Disconnetti tutti",
      approval: { pending: "in attesa di approvazione", connection: "consentito per questa connessione", listed: "sempre consentito", denied: "negato" },
      interpreter: "Interprete",
      calls: counted("1 chiamata", "# chiamate"),
      since: function (time) { return "dalle " + time; },
      claims: function (name) { return "si presenta come \"" + name + "\""; },
      allowed: "Programmi sempre consentiti",
      allowedLead: "Solo programmi il cui file è stato verificato, legati al percorso e all'impronta del file: se il file cambia, viene chiesto di nuovo. Gli interpreti chiedono a ogni connessione.",
      noAllowed: "Ancora nessuno.",
      remove: "Rimuovi",
      added: function (date) { return "consentito il " + date; },
      signedBy: function (name) { return "File del programma verificato (" + name + ")"; },
      unsigned: "File del programma non verificato"
    },
    nb: {
      title: "Agenttilgang",
      lead: "KI-agenter som Goose eller Claude Code kan bruke verktøyene i Quelt via quelt-mcp. Quelt spør før et program får koble til, og bekrefter fortsatt endringer selv.",
      on: "Agenttilgang på",
      off: "Agenttilgang av",
      switchOnHint: "Bryteren finner du i Quelt under Innstillinger → Generelt → \"Tilby agentverktøy\", den samme som for WebMCP i nettleseren.",
      queltLocked: "Quelt låst",
      queltUnlocked: "Quelt låst opp",
      queltNotLoaded: "Quelt ikke lastet",
      toolsOn: function (n) { return n + " verktøy tilbys"; },
      toolsOffHint: "Slå på Innstillinger → Generelt → \"Tilby agentverktøy\" i Quelt.",
      clients: "Tilkoblet",
      noClients: "Ingen agent tilkoblet.",
      disconnect: "Koble fra",
      disconnectAll: "Koble fra alle",
      approval: { pending: "venter på godkjenning", connection: "tillatt for denne tilkoblingen", listed: "alltid tillatt", denied: "avslått" },
      interpreter: "Tolker",
      calls: function (n) { return n + " kall"; },
      since: function (time) { return "siden " + time; },
      claims: function (name) { return "kaller seg \"" + name + "\""; },
      allowed: "Alltid tillatte programmer",
      allowedLead: "Bare programmer der filen kunne kontrolleres, knyttet til bane og filens fingeravtrykk: en endret fil spør på nytt. Tolkere spør ved hver tilkobling.",
      noAllowed: "Ingen ennå.",
      remove: "Fjern",
      added: function (date) { return "tillatt " + date; },
      signedBy: function (name) { return "Programfilen er kontrollert (" + name + ")"; },
      unsigned: "Programfilen er ikke kontrollert"
    },
    nl: {
      title: "Agenttoegang",
      lead: "AI-agents zoals Goose of Claude Code kunnen de tools van Quelt gebruiken via quelt-mcp. Quelt vraagt het voordat een programma verbinding mag maken en bevestigt wijzigingen nog steeds zelf.",
      on: "Agenttoegang aan",
      off: "Agenttoegang uit",
      switchOnHint: "De schakelaar staat in Quelt onder Voorkeuren → Algemeen → \"Agenttools aanbieden\", dezelfde als voor WebMCP in de browser.",
      queltLocked: "Quelt vergrendeld",
      queltUnlocked: "Quelt ontgrendeld",
      queltNotLoaded: "Quelt niet geladen",
      toolsOn: counted("1 tool aangeboden", "# tools aangeboden"),
      toolsOffHint: "Zet Voorkeuren → Algemeen → \"Agenttools aanbieden\" aan in Quelt.",
      clients: "Verbonden",
      noClients: "Geen agent verbonden.",
      disconnect: "Verbreken",
      disconnectAll: "Alle verbreken",
      approval: { pending: "wacht op goedkeuring", connection: "toegestaan voor deze verbinding", listed: "altijd toegestaan", denied: "geweigerd" },
      interpreter: "Interpreter",
      calls: counted("1 aanroep", "# aanroepen"),
      since: function (time) { return "sinds " + time; },
      claims: function (name) { return "noemt zichzelf \"" + name + "\""; },
      allowed: "Altijd toegestane programma's",
      allowedLead: "Alleen programma's waarvan het bestand kon worden gecontroleerd, gekoppeld aan pad en bestandsvingerafdruk: bij een gewijzigd bestand wordt opnieuw gevraagd. Interpreters vragen het bij elke verbinding.",
      noAllowed: "Nog geen.",
      remove: "Verwijderen",
      added: function (date) { return "toegestaan op " + date; },
      signedBy: function (name) { return "Programmabestand gecontroleerd (" + name + ")"; },
      unsigned: "Programmabestand niet gecontroleerd"
    },
    pl: {
      title: "Dostęp agentów",
      lead: "Agenci AI, tacy jak Goose czy Claude Code, mogą korzystać z narzędzi Quelt przez quelt-mcp. Quelt pyta, zanim program będzie mógł się połączyć, i nadal sam potwierdza zmiany.",
      on: "Dostęp agentów włączony",
      off: "Dostęp agentów wyłączony",
      switchOnHint: "Przełącznik znajduje się w Quelt w menu Ustawienia → Ogólne → \"Udostępniaj narzędzia agentom\", ten sam co dla WebMCP w przeglądarce.",
      queltLocked: "Quelt zablokowany",
      queltUnlocked: "Quelt odblokowany",
      queltNotLoaded: "Quelt niewczytany",
      toolsOn: function (n) { return "Udostępnione narzędzia: " + n; },
      toolsOffHint: "Włącz w Quelt Ustawienia → Ogólne → \"Udostępniaj narzędzia agentom\".",
      clients: "Połączone",
      noClients: "Brak połączonych agentów.",
      disconnect: "Rozłącz",
      disconnectAll: "Rozłącz wszystkie",
      approval: { pending: "czeka na zgodę", connection: "dozwolone dla tego połączenia", listed: "zawsze dozwolone", denied: "odrzucone" },
      interpreter: "Interpreter",
      calls: function (n) { return "Wywołania: " + n; },
      since: function (time) { return "od " + time; },
      claims: function (name) { return "przedstawia się jako \"" + name + "\""; },
      allowed: "Zawsze dozwolone programy",
      allowedLead: "Tylko programy, których plik udało się sprawdzić, powiązane ze ścieżką i odciskiem pliku: zmieniony plik wymaga ponownej zgody. Interpretery pytają przy każdym połączeniu.",
      noAllowed: "Jeszcze żadnych.",
      remove: "Usuń",
      added: function (date) { return "dozwolone od " + date; },
      signedBy: function (name) { return "Plik programu sprawdzony (" + name + ")"; },
      unsigned: "Plik programu niesprawdzony"
    }
  });

  var root = document.getElementById("app");
  var lastSignature = "";

  function approvalBadge(value) {
    var tone = { pending: "warn", connection: "good", listed: "good", denied: "bad" }[value];
    var map = t.approval;
    var text = Object.prototype.hasOwnProperty.call(map, value) ? map[value] : "";
    return el("span", { class: "badge" + (tone ? " " + tone : "") }, el("span", { class: "dot" }), text);
  }

  function header(state) {
    var q = state.quelt || {};
    var status;
    if (!q.loaded || !q.ready) {
      status = [el("span", { class: "badge" }, el("span", { class: "dot" }), t.queltNotLoaded)];
    } else {
      status = [
        q.locked
          ? el("span", { class: "badge warn" }, el("span", { class: "dot" }), t.queltLocked)
          : el("span", { class: "badge good" }, el("span", { class: "dot" }), t.queltUnlocked),
        q.switchedOn ? el("span", { class: "badge good" }, el("span", { class: "dot" }), t.toolsOn(q.tools)) : null
      ];
    }
    return el(
      "section",
      { class: "card header" },
      el(
        "div",
        { class: "row" },
        el("h1", { class: "grow" }, t.title),
        state.enabled
          ? el("span", { class: "badge good access" }, el("span", { class: "dot" }), t.on)
          : el("span", { class: "badge warn access" }, el("span", { class: "dot" }), t.off)
      ),
      el("p", { class: "muted" }, t.lead),
      el("div", { class: "status", role: "status", "aria-live": "polite" }, status),
      el("p", { class: "muted small hint" }, state.enabled ? t.switchOnHint : t.toolsOffHint)
    );
  }

  function where(path, extra) {
    return el("p", { class: "mono small muted where" }, path, extra ? " · " + extra : null);
  }

  function sessions(state) {
    var list = state.sessions || [];
    var heading = el(
      "div",
      { class: "row" },
      el("h2", { class: "grow" }, t.clients),
      list.length > 1
        ? el("button", { type: "button", class: "quiet", onclick: function () { disconnect(null); } }, t.disconnectAll)
        : null
    );
    var body = list.length === 0
      ? el("p", { class: "empty" }, t.noClients)
      : list.map(function (session) {
          var client = session.client || {};
          return el(
            "div",
            { class: "program", "data-session": session.id },
            el(
              "div",
              { class: "row wrap" },
              el("strong", {}, client.name),
              approvalBadge(session.approval),
              AgentUi.signerBadge(client, t),
              client.interpreter ? el("span", { class: "badge warn" }, t.interpreter) : null,
              el("span", { class: "muted small" }, t.since(AgentUi.time(session.connectedAt)) + " · " + t.calls(session.calls))
            ),
            el("button", { type: "button", class: "danger", onclick: function () { disconnect(session.id); } }, t.disconnect),
            where(client.path, session.clientInfo ? t.claims(session.clientInfo) : null)
          );
        });
    return el("section", { class: "card sessions" }, heading, body);
  }

  function allowed(state) {
    var list = state.allowed || [];
    return el(
      "section",
      { class: "card always allowed" },
      el("h2", {}, t.allowed),
      el("p", { class: "muted small" }, t.allowedLead),
      list.length === 0
        ? el("p", { class: "empty" }, t.noAllowed)
        : list.map(function (program) {
            return el(
              "div",
              { class: "program" },
              el(
                "div",
                { class: "row wrap" },
                el("strong", {}, program.name),
                el("span", { class: "badge good" }, el("span", { class: "dot" }), t.signedBy(program.signerName)),
                el("span", { class: "muted small" }, t.added(AgentUi.date(program.addedAt)))
              ),
              el("button", { type: "button", class: "danger", onclick: function () { removeAllowed(program.path); } }, t.remove),
              where(program.path)
            );
          })
    );
  }

  function draw(state) {
    root.classList.toggle("off", !state.enabled);
    root.replaceChildren(
      header(state),
      AgentConnect.section(state, redraw),
      sessions(state),
      allowed(state),
      AgentTraffic.section(state, redraw)
    );
  }

  function signature(state) {
    var lines = Object.keys(AgentConnect.messages).map(function (id) {
      return [id, AgentConnect.messages[id]];
    });
    return JSON.stringify(state) + JSON.stringify(lines);
  }

  function refresh() {
    return AgentUi.invoke("agent_ui_state", {}).then(
      function (state) {
        AgentUi.setLanguage(state.language);
        var next = signature(state);
        if (next === lastSignature) return;
        lastSignature = next;
        draw(state);
      },
      function (error) {
        lastSignature = "";
        root.replaceChildren(el("p", { class: "note" }, String(error)));
      }
    );
  }

  function redraw() {
    lastSignature = "";
    return refresh();
  }

  function disconnect(id) {
    AgentUi.invoke("agent_ui_disconnect", { id: id }).then(refresh, function () {});
  }

  function removeAllowed(path) {
    AgentUi.invoke("agent_ui_remove_allowed", { path: path }).then(refresh, function () {});
  }

  document.title = t.title;
  AgentUi.onLanguage(function () {
    document.title = t.title;
    redraw();
  });
  refresh();
  setInterval(refresh, 1000);
})();
