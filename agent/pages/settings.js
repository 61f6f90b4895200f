// The settings page: the state of agent access, the connection section, the connected and the
// always-allowed programs and the traffic view, read from the shell once a second and redrawn
// only when something changed.
(function () {
  "use strict";

  var el = AgentUi.el;

  var t = AgentUi.pick(AgentUi.texts("settings"));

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
