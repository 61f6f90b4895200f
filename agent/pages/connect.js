// The connection section of the settings page: for one agent client at a time, whether the
// shell's MCP server is entered in its configuration and the way to add it (write the entry,
// open the client's install link, or a terminal command), plus manual setup for any other
// client. The chosen client is kept in the page's local storage.
var AgentConnect = (function () {
  "use strict";

  var el = AgentUi.el;
  var STORAGE_KEY = "quelt-agent-connect-client";

  var TEXTS = {
    en: {
      title: "Connect",
      lead: "Agents start quelt-mcp as a command. Quelt asks the first time each program connects.",
      configured: "Added",
      notConfigured: "Not added",
      other: function (cmd) { return "\"quelt-desktop\" points to another command: " + cmd; },
      add: "Add",
      again: "Add again",
      open: function (name) { return "Open in " + name; },
      copy: "Copy",
      copied: "Copied",
      orCommand: "Or in a terminal:",
      choose: "Client",
      manual: "Manual setup",
      manualLead: "For agents not listed: add an MCP server with transport stdio that runs this command without arguments.",
      transport: "Transport",
      commandLabel: "Command",
      argsLabel: "Arguments",
      none: "none",
      json: "As JSON (the mcpServers format many clients understand):",
      shimMissing: "quelt-mcp is missing next to the app. Please reinstall the app.",
      opened: function (name) { return name + " opened and now asks whether to add Quelt."; },
      added: function (path, after) { return "Added to " + path + ". " + after; },
      hints: {
        goose: "Adds Quelt to Goose's config.yaml and keeps a copy of the previous file. Goose links only allow npx, uvx and similar commands.",
        "claude-desktop": "Adds Quelt to claude_desktop_config.json and keeps a copy of the previous file.",
        cursor: "Opens Cursor, which asks before it adds anything.",
        vscode: "Opens VS Code, which asks before it adds anything.",
        lmstudio: "Opens LM Studio, which asks before it adds anything.",
        codex: "Adds Quelt to Codex's config.toml (app and CLI) and keeps a copy of the previous file.",
        "claude-code": "Run in a terminal:",
        gemini: "Run in a terminal:"
      },
      after: {
        goose: "Start a new session in Goose.",
        "claude-desktop": "Quit and restart Claude Desktop.",
        codex: "Start a new session in Codex."
      }
    },
    de: {
      title: "Verbinden",
      lead: "Agents starten quelt-mcp als Befehl. Quelt fragt nach, wenn sich ein Programm zum ersten Mal verbindet.",
      configured: "Hinzugefügt",
      notConfigured: "Nicht hinzugefügt",
      other: function (cmd) { return "Unter „quelt-desktop“ steht ein anderer Befehl: " + cmd; },
      add: "Hinzufügen",
      again: "Erneut hinzufügen",
      open: function (name) { return "In " + name + " öffnen"; },
      copy: "Kopieren",
      copied: "Kopiert",
      orCommand: "Oder im Terminal:",
      choose: "Client",
      manual: "Manuelle Einrichtung",
      manualLead: "Für hier nicht aufgeführte Agents: einen MCP-Server mit Transport stdio hinzufügen, der diesen Befehl ohne Argumente ausführt.",
      transport: "Transport",
      commandLabel: "Befehl",
      argsLabel: "Argumente",
      none: "keine",
      json: "Als JSON (im mcpServers-Format, das viele Clients verstehen):",
      shimMissing: "quelt-mcp fehlt neben der App. Bitte die App neu installieren.",
      opened: function (name) { return name + " wurde geöffnet und fragt jetzt, ob Quelt hinzugefügt werden soll."; },
      added: function (path, after) { return "Zu " + path + " hinzugefügt. " + after; },
      hints: {
        goose: "Fügt Quelt zur config.yaml von Goose hinzu und behält eine Kopie der bisherigen Datei. Goose-Links erlauben nur npx, uvx und ähnliche Befehle.",
        "claude-desktop": "Fügt Quelt zur claude_desktop_config.json hinzu und behält eine Kopie der bisherigen Datei.",
        cursor: "Öffnet Cursor, das vor dem Hinzufügen nachfragt.",
        vscode: "Öffnet VS Code, das vor dem Hinzufügen nachfragt.",
        lmstudio: "Öffnet LM Studio, das vor dem Hinzufügen nachfragt.",
        codex: "Fügt Quelt zur config.toml von Codex hinzu (App und CLI) und behält eine Kopie der bisherigen Datei.",
        "claude-code": "Im Terminal ausführen:",
        gemini: "Im Terminal ausführen:"
      },
      after: {
        goose: "Starte eine neue Sitzung in Goose.",
        "claude-desktop": "Beende Claude Desktop und starte es neu.",
        codex: "Starte eine neue Sitzung in Codex."
      }
    },
    es: {
      title: "Conectar",
      lead: "Los agentes inician quelt-mcp como comando. Quelt pregunta la primera vez que se conecta cada programa.",
      configured: "Añadido",
      notConfigured: "No añadido",
      other: function (cmd) { return "«quelt-desktop» apunta a otro comando: " + cmd; },
      add: "Añadir",
      again: "Volver a añadir",
      open: function (name) { return "Abrir en " + name; },
      copy: "Copiar",
      copied: "Copiado",
      orCommand: "O en un terminal:",
      choose: "Cliente",
      manual: "Configuración manual",
      manualLead: "Para agentes que no aparecen aquí: añade un servidor MCP con transporte stdio que ejecute este comando sin argumentos.",
      transport: "Transporte",
      commandLabel: "Comando",
      argsLabel: "Argumentos",
      none: "ninguno",
      json: "Como JSON (el formato mcpServers que entienden muchos clientes):",
      shimMissing: "Falta quelt-mcp junto a la app. Vuelve a instalar la app.",
      opened: function (name) { return "Se ha abierto " + name + ", que ahora pregunta si quieres añadir Quelt."; },
      added: function (path, after) { return "Añadido a " + path + ". " + after; },
      hints: {
        goose: "Añade Quelt al config.yaml de Goose y guarda una copia del archivo anterior. Los enlaces de Goose solo admiten npx, uvx y comandos similares.",
        "claude-desktop": "Añade Quelt a claude_desktop_config.json y guarda una copia del archivo anterior.",
        cursor: "Abre Cursor, que pregunta antes de añadir nada.",
        vscode: "Abre VS Code, que pregunta antes de añadir nada.",
        lmstudio: "Abre LM Studio, que pregunta antes de añadir nada.",
        codex: "Añade Quelt al config.toml de Codex (app y CLI) y guarda una copia del archivo anterior.",
        "claude-code": "Ejecuta en un terminal:",
        gemini: "Ejecuta en un terminal:"
      },
      after: {
        goose: "Inicia una sesión nueva en Goose.",
        "claude-desktop": "Cierra Claude Desktop y vuelve a abrirlo.",
        codex: "Inicia una sesión nueva en Codex."
      }
    },
    fr: {
      title: "Connecter",
      lead: "Les agents lancent quelt-mcp comme commande. Quelt demande la première fois que chaque programme se connecte.",
      configured: "Ajouté",
      notConfigured: "Non ajouté",
      other: function (cmd) { return "«\u00a0quelt-desktop\u00a0» pointe vers une autre commande\u00a0: " + cmd; },
      add: "Ajouter",
      again: "Ajouter à nouveau",
      open: function (name) { return "Ouvrir dans " + name; },
      copy: "Copier",
      copied: "Copié",
      orCommand: "Ou dans un terminal\u00a0:",
      choose: "Client",
      manual: "Configuration manuelle",
      manualLead: "Pour les agents non listés\u00a0: ajoutez un serveur MCP avec le transport stdio qui lance cette commande sans arguments.",
      transport: "Transport",
      commandLabel: "Commande",
      argsLabel: "Arguments",
      none: "aucun",
      json: "En JSON (le format mcpServers que comprennent de nombreux clients)\u00a0:",
      shimMissing: "quelt-mcp est absent à côté de l'app. Veuillez réinstaller l'app.",
      opened: function (name) { return name + " s'est ouvert et demande maintenant s'il faut ajouter Quelt."; },
      added: function (path, after) { return "Ajouté à " + path + ". " + after; },
      hints: {
        goose: "Ajoute Quelt au config.yaml de Goose et garde une copie du fichier précédent. Les liens Goose n'acceptent que npx, uvx et des commandes semblables.",
        "claude-desktop": "Ajoute Quelt à claude_desktop_config.json et garde une copie du fichier précédent.",
        cursor: "Ouvre Cursor, qui demande avant d'ajouter quoi que ce soit.",
        vscode: "Ouvre VS Code, qui demande avant d'ajouter quoi que ce soit.",
        lmstudio: "Ouvre LM Studio, qui demande avant d'ajouter quoi que ce soit.",
        codex: "Ajoute Quelt au config.toml de Codex (app et CLI) et garde une copie du fichier précédent.",
        "claude-code": "À lancer dans un terminal\u00a0:",
        gemini: "À lancer dans un terminal\u00a0:"
      },
      after: {
        goose: "Démarrez une nouvelle session dans Goose.",
        "claude-desktop": "Quittez puis relancez Claude Desktop.",
        codex: "Démarrez une nouvelle session dans Codex."
      }
    },
    it: {
      title: "Connetti",
      lead: "Gli agenti avviano quelt-mcp come comando. Quelt chiede conferma la prima volta che un programma si connette.",
      configured: "Aggiunto",
      notConfigured: "Non aggiunto",
      other: function (cmd) { return "«quelt-desktop» punta a un altro comando: " + cmd; },
      add: "Aggiungi",
      again: "Aggiungi di nuovo",
      open: function (name) { return "Apri in " + name; },
      copy: "Copia",
      copied: "Copiato",
      orCommand: "Oppure in un terminale:",
      choose: "Client",
      manual: "Configurazione manuale",
      manualLead: "Per gli agenti non elencati: aggiungi un server MCP con trasporto stdio che esegue questo comando senza argomenti.",
      transport: "Trasporto",
      commandLabel: "Comando",
      argsLabel: "Argomenti",
      none: "nessuno",
      json: "Come JSON (il formato mcpServers che molti client comprendono):",
      shimMissing: "quelt-mcp manca accanto all'app. Reinstalla l'app.",
      opened: function (name) { return name + " è stato aperto e ora chiede se aggiungere Quelt."; },
      added: function (path, after) { return "Aggiunto a " + path + ". " + after; },
      hints: {
        goose: "Aggiunge Quelt al config.yaml di Goose e conserva una copia del file precedente. I link di Goose consentono solo npx, uvx e comandi simili.",
        "claude-desktop": "Aggiunge Quelt a claude_desktop_config.json e conserva una copia del file precedente.",
        cursor: "Apre Cursor, che chiede conferma prima di aggiungere qualcosa.",
        vscode: "Apre VS Code, che chiede conferma prima di aggiungere qualcosa.",
        lmstudio: "Apre LM Studio, che chiede conferma prima di aggiungere qualcosa.",
        codex: "Aggiunge Quelt al config.toml di Codex (app e CLI) e conserva una copia del file precedente.",
        "claude-code": "Esegui in un terminale:",
        gemini: "Esegui in un terminale:"
      },
      after: {
        goose: "Avvia una nuova sessione in Goose.",
        "claude-desktop": "Chiudi e riavvia Claude Desktop.",
        codex: "Avvia una nuova sessione in Codex."
      }
    },
    nb: {
      title: "Koble til",
      lead: "Agenter starter quelt-mcp som en kommando. Quelt spør første gang hvert program kobler til.",
      configured: "Lagt til",
      notConfigured: "Ikke lagt til",
      other: function (cmd) { return "«quelt-desktop» peker til en annen kommando: " + cmd; },
      add: "Legg til",
      again: "Legg til på nytt",
      open: function (name) { return "Åpne i " + name; },
      copy: "Kopier",
      copied: "Kopiert",
      orCommand: "Eller i en terminal:",
      choose: "Klient",
      manual: "Manuelt oppsett",
      manualLead: "For agenter som ikke står her: legg til en MCP-server med transport stdio som kjører denne kommandoen uten argumenter.",
      transport: "Transport",
      commandLabel: "Kommando",
      argsLabel: "Argumenter",
      none: "ingen",
      json: "Som JSON (mcpServers-formatet som mange klienter forstår):",
      shimMissing: "quelt-mcp mangler ved siden av appen. Installer appen på nytt.",
      opened: function (name) { return name + " er åpnet og spør nå om Quelt skal legges til."; },
      added: function (path, after) { return "Lagt til i " + path + ". " + after; },
      hints: {
        goose: "Legger Quelt til i config.yaml for Goose og tar vare på en kopi av den forrige filen. Goose-lenker tillater bare npx, uvx og lignende kommandoer.",
        "claude-desktop": "Legger Quelt til i claude_desktop_config.json og tar vare på en kopi av den forrige filen.",
        cursor: "Åpner Cursor, som spør før noe legges til.",
        vscode: "Åpner VS Code, som spør før noe legges til.",
        lmstudio: "Åpner LM Studio, som spør før noe legges til.",
        codex: "Legger Quelt til i config.toml for Codex (app og CLI) og tar vare på en kopi av den forrige filen.",
        "claude-code": "Kjør i en terminal:",
        gemini: "Kjør i en terminal:"
      },
      after: {
        goose: "Start en ny økt i Goose.",
        "claude-desktop": "Avslutt og start Claude Desktop på nytt.",
        codex: "Start en ny økt i Codex."
      }
    },
    nl: {
      title: "Verbinden",
      lead: "Agents starten quelt-mcp als opdracht. Quelt vraagt het de eerste keer dat een programma verbinding maakt.",
      configured: "Toegevoegd",
      notConfigured: "Niet toegevoegd",
      other: function (cmd) { return "“quelt-desktop” verwijst naar een andere opdracht: " + cmd; },
      add: "Toevoegen",
      again: "Opnieuw toevoegen",
      open: function (name) { return "Openen in " + name; },
      copy: "Kopiëren",
      copied: "Gekopieerd",
      orCommand: "Of in een terminal:",
      choose: "Client",
      manual: "Handmatig instellen",
      manualLead: "Voor agents die hier niet staan: voeg een MCP-server met transport stdio toe die deze opdracht zonder argumenten uitvoert.",
      transport: "Transport",
      commandLabel: "Opdracht",
      argsLabel: "Argumenten",
      none: "geen",
      json: "Als JSON (de mcpServers-indeling die veel clients begrijpen):",
      shimMissing: "quelt-mcp ontbreekt naast de app. Installeer de app opnieuw.",
      opened: function (name) { return name + " is geopend en vraagt nu of Quelt moet worden toegevoegd."; },
      added: function (path, after) { return "Toegevoegd aan " + path + ". " + after; },
      hints: {
        goose: "Voegt Quelt toe aan config.yaml van Goose en bewaart een kopie van het vorige bestand. Goose-links staan alleen npx, uvx en vergelijkbare opdrachten toe.",
        "claude-desktop": "Voegt Quelt toe aan claude_desktop_config.json en bewaart een kopie van het vorige bestand.",
        cursor: "Opent Cursor, dat eerst vraagt voordat er iets wordt toegevoegd.",
        vscode: "Opent VS Code, dat eerst vraagt voordat er iets wordt toegevoegd.",
        lmstudio: "Opent LM Studio, dat eerst vraagt voordat er iets wordt toegevoegd.",
        codex: "Voegt Quelt toe aan config.toml van Codex (app en CLI) en bewaart een kopie van het vorige bestand.",
        "claude-code": "Voer uit in een terminal:",
        gemini: "Voer uit in een terminal:"
      },
      after: {
        goose: "Start een nieuwe sessie in Goose.",
        "claude-desktop": "Sluit Claude Desktop af en start het opnieuw.",
        codex: "Start een nieuwe sessie in Codex."
      }
    },
    pl: {
      title: "Połącz",
      lead: "Agenci uruchamiają quelt-mcp jako polecenie. Quelt pyta o zgodę przy pierwszym połączeniu każdego programu.",
      configured: "Dodano",
      notConfigured: "Nie dodano",
      other: function (cmd) { return "„quelt-desktop” wskazuje na inne polecenie: " + cmd; },
      add: "Dodaj",
      again: "Dodaj ponownie",
      open: function (name) { return "Otwórz w " + name; },
      copy: "Kopiuj",
      copied: "Skopiowano",
      orCommand: "Albo w terminalu:",
      choose: "Klient",
      manual: "Konfiguracja ręczna",
      manualLead: "Dla agentów spoza listy: dodaj serwer MCP z transportem stdio, który uruchamia to polecenie bez argumentów.",
      transport: "Transport",
      commandLabel: "Polecenie",
      argsLabel: "Argumenty",
      none: "brak",
      json: "Jako JSON (format mcpServers, który rozumie wielu klientów):",
      shimMissing: "Obok aplikacji brakuje quelt-mcp. Zainstaluj aplikację ponownie.",
      opened: function (name) { return "Otwarto " + name + ", który teraz pyta, czy dodać Quelt."; },
      added: function (path, after) { return "Dodano do " + path + ". " + after; },
      hints: {
        goose: "Dodaje Quelt do pliku config.yaml Goose i zachowuje kopię poprzedniego pliku. Linki Goose dopuszczają tylko npx, uvx i podobne polecenia.",
        "claude-desktop": "Dodaje Quelt do pliku claude_desktop_config.json i zachowuje kopię poprzedniego pliku.",
        cursor: "Otwiera Cursor, który zapyta przed dodaniem czegokolwiek.",
        vscode: "Otwiera VS Code, który zapyta przed dodaniem czegokolwiek.",
        lmstudio: "Otwiera LM Studio, który zapyta przed dodaniem czegokolwiek.",
        codex: "Dodaje Quelt do pliku config.toml Codex (aplikacja i CLI) i zachowuje kopię poprzedniego pliku.",
        "claude-code": "Uruchom w terminalu:",
        gemini: "Uruchom w terminalu:"
      },
      after: {
        goose: "Rozpocznij nową sesję w Goose.",
        "claude-desktop": "Zamknij i ponownie uruchom Claude Desktop.",
        codex: "Rozpocznij nową sesję w Codex."
      }
    }
  };

  var t = AgentUi.pick(TEXTS);
  var messages = {};

  function stored() {
    try {
      return window.localStorage.getItem(STORAGE_KEY) || "";
    } catch (e) {
      return "";
    }
  }
  var chosen = stored();

  // The chosen entry when it is a client or "manual"; else the first configured client, the
  // first client, or "manual".
  function effectiveChoice(choice, clients) {
    if (choice === "manual") return choice;
    for (var i = 0; i < clients.length; i++) if (clients[i].id === choice) return choice;
    for (var j = 0; j < clients.length; j++) if (clients[j].configured === true) return clients[j].id;
    return clients.length ? clients[0].id : "manual";
  }

  function snippet(path) {
    return JSON.stringify({ mcpServers: { "quelt-desktop": { command: path, args: [] } } }, null, 2);
  }

  function copyField(text) {
    var input = el("input", { type: "text", class: "mono", readonly: true, value: text, "aria-label": text });
    var button = el("button", { type: "button", onclick: function () { AgentUi.copyFrom(input, button, t.copied); } }, t.copy);
    return el("div", { class: "copy-field" }, input, button);
  }

  function press(client, button, refresh) {
    button.disabled = true;
    var done = function (line) {
      messages[client.id] = line;
      refresh();
    };
    if (client.action === "link") {
      AgentUi.invoke("agent_ui_open_client_link", { id: client.id }).then(
        function () { done({ text: t.opened(client.name), error: false }); },
        function (error) { done({ text: String(error), error: true }); }
      );
    } else {
      AgentUi.invoke("agent_ui_add_to_client", { id: client.id }).then(
        function (path) {
          var after = Object.prototype.hasOwnProperty.call(t.after, client.id) ? t.after[client.id] : "";
          done({ text: t.added(String(path), after), error: false });
        },
        function (error) { done({ text: String(error), error: true }); }
      );
    }
  }

  function clientBox(client, refresh) {
    var badge = null;
    if (client.configured === true) badge = el("span", { class: "badge good" }, el("span", { class: "dot" }), t.configured);
    else if (!(client.action === "command" && !("configured" in client))) badge = el("span", { class: "badge" }, t.notConfigured);
    var button = null;
    if (client.action === "link" || client.action === "config") {
      button = el(
        "button",
        {
          type: "button",
          class: client.configured === true ? null : "primary",
          onclick: function () { press(client, button, refresh); }
        },
        client.action === "link" ? t.open(client.name) : client.configured === true ? t.again : t.add
      );
    }
    var hints = t.hints;
    var message = messages[client.id];
    return el(
      "div",
      { class: "client-box", "data-client": client.id },
      el("div", { class: "row wrap" }, el("strong", {}, client.name), badge),
      el("p", { class: "muted small" }, Object.prototype.hasOwnProperty.call(hints, client.id) ? hints[client.id] : ""),
      client.otherCommand ? el("p", { class: "note" }, t.other(client.otherCommand)) : null,
      button ? el("div", { class: "row" }, button) : null,
      client.command && client.action !== "command" ? el("p", { class: "muted small" }, t.orCommand) : null,
      client.command ? copyField(client.command) : null,
      message ? el("p", { class: message.error ? "note result" : "note info result" }, message.text) : null
    );
  }

  function manualBox(shim) {
    var area = el("textarea", { class: "mono", rows: "8", readonly: true, "aria-label": t.json });
    area.value = snippet(shim.path);
    var button = el("button", { type: "button", onclick: function () { AgentUi.copyFrom(area, button, t.copied); } }, t.copy);
    return el(
      "div",
      { class: "client-box", "data-client": "manual" },
      el("p", { class: "muted small" }, t.manualLead),
      el(
        "dl",
        { class: "facts" },
        el("dt", {}, t.transport),
        el("dd", { class: "mono" }, "stdio"),
        el("dt", {}, t.commandLabel),
        el("dd", {}, copyField(shim.path)),
        el("dt", {}, t.argsLabel),
        el("dd", { class: "muted" }, t.none)
      ),
      el("p", { class: "muted small" }, t.json),
      el("div", { class: "copy-field" }, area, button)
    );
  }

  function section(state, refresh) {
    var shim = state.shim || { path: null, exists: false };
    if (!shim.exists)
      return el("section", { class: "card connect" }, el("h2", {}, t.title), el("p", { class: "note" }, t.shimMissing));
    var clients = state.clients || [];
    var current = effectiveChoice(chosen, clients);
    var picker = el(
      "select",
      {
        "aria-label": t.choose,
        onchange: function () {
          chosen = picker.value;
          try {
            window.localStorage.setItem(STORAGE_KEY, chosen);
          } catch (e) {
            // The choice then lasts for this window only.
          }
          refresh();
        }
      },
      clients.map(function (client) {
        return el("option", { value: client.id, selected: client.id === current }, client.name + (client.configured === true ? " ✓" : ""));
      }),
      el("option", { value: "manual", selected: current === "manual" }, t.manual)
    );
    var box = null;
    if (current === "manual") box = manualBox(shim);
    else
      clients.forEach(function (client) {
        if (client.id === current) box = clientBox(client, refresh);
      });
    return el(
      "section",
      { class: "card connect" },
      el(
        "div",
        { class: "head" },
        el("div", {}, el("h2", {}, t.title), el("p", { class: "muted" }, t.lead)),
        el("label", { class: "picker" }, el("span", { class: "muted small" }, t.choose), picker)
      ),
      box
    );
  }

  return {
    section: section,
    messages: messages,
    TEXTS: TEXTS,
    effectiveChoice: effectiveChoice,
    snippet: snippet
  };
})();
