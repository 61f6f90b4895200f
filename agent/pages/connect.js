// The connection section of the settings page: for one agent client at a time, whether the
// shell's MCP server is entered in its configuration and the way to add it (write the entry,
// open the client's install link, or a terminal command), plus manual setup for any other
// client. The chosen client is kept in the page's local storage.
var AgentConnect = (function () {
  "use strict";

  var el = AgentUi.el;
  var STORAGE_KEY = "quelt-agent-connect-client";

  var TEXTS = AgentUi.texts("connect");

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
