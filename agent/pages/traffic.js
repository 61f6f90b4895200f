// The traffic view of the settings page: the recorded agent traffic with filters, entry
// details, the recording switch, clearing, statistics and the export. The view state (filters,
// opened entries, fetched details, last export) lives here for the page's life.
var AgentTraffic = (function () {
  "use strict";

  var el = AgentUi.el;

  var TEXTS = AgentUi.texts("traffic");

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
