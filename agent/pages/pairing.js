// The approval page: who asks for agent access, and the user's answer. The buttons pause for a
// moment after every rendering, focus and visibility change, so that a window that appears
// while the user types elsewhere cannot be answered by a stray key or click.
(function () {
  "use strict";

  var ARM_DELAY_MS = 1200;
  var el = AgentUi.el;

  var t = AgentUi.pick(AgentUi.texts("pairing"));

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
