// The shipped web build: shows what the shell offers through window.WextalNativeShell and tells
// the shell that the page has booted. Every call is guarded, so the page still renders when a
// part of the shell is missing or fails.
(function () {
  "use strict";

  const rows = document.querySelector("#status tbody");

  function row(label) {
    const tr = document.createElement("tr");
    const th = document.createElement("th");
    const td = document.createElement("td");
    th.textContent = label;
    td.textContent = "…";
    tr.append(th, td);
    rows.append(tr);
    return {
      set(text) {
        td.className = "";
        td.textContent = text;
      },
      missing(text) {
        td.className = "missing";
        td.textContent = text;
      },
    };
  }

  function describeError(err) {
    if (err && typeof err === "object" && "message" in err) return String(err.message);
    return String(err);
  }

  // Runs one async check with a time limit; shows its result or why it is missing.
  function show(cell, work, limitMs) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("no answer within " + limitMs / 1000 + " s")), limitMs);
    });
    return Promise.race([Promise.resolve().then(work), timeout])
      .then((text) => cell.set(text))
      .catch((err) => cell.missing("unavailable: " + describeError(err)))
      .finally(() => clearTimeout(timer));
  }

  const shell = window.WextalNativeShell;
  const shellRow = row("Native shell");
  const languageRow = row("Language");
  const buildRow = row("Web build");
  const storeRow = row("Store round trip");

  if (shell && typeof shell === "object") {
    const parts = [];
    if (shell.platform !== undefined) parts.push("platform " + shell.platform);
    if (shell.version !== undefined) parts.push("API " + shell.version);
    if (shell.shellVersion !== undefined) parts.push("level " + shell.shellVersion);
    shellRow.set(parts.length ? parts.join(", ") : "present");
  } else {
    shellRow.missing("not available (page opened outside the shell)");
  }

  const language = window.__queltDesktopLanguage;
  if (typeof language === "string" && language !== "") languageRow.set(language);
  else languageRow.missing("not chosen; browser language " + (navigator.language || "unknown"));

  const checks = [];
  if (shell && shell.webUpdates && typeof shell.webUpdates.info === "function") {
    checks.push(
      show(buildRow, async () => {
        const info = await shell.webUpdates.info();
        const web = info && info.web;
        const shellInfo = info && info.shell;
        const webText = web ? web.version + " (build " + web.buildNumber + ", " + web.source + ")" : "none";
        return shellInfo ? webText + " — shell " + shellInfo.version : webText;
      }, 10000),
    );
  } else {
    buildRow.missing("web update information not available");
  }

  if (shell && shell.storeAdmin && typeof shell.storeAdmin.list === "function") {
    checks.push(
      show(storeRow, async () => {
        const started = performance.now();
        const stores = await shell.storeAdmin.list();
        const ms = (performance.now() - started).toFixed(1);
        const count = Array.isArray(stores) ? stores.length : 0;
        return "ok in " + ms + " ms (" + count + " store" + (count === 1 ? "" : "s") + ")";
      }, 10000),
    );
  } else {
    storeRow.missing("stores not available");
  }

  // The page has rendered: tell the shell (its start script answers with report_boot_complete).
  window.dispatchEvent(new Event("wextaldb-quelt:boot-complete"));
  const booted = document.getElementById("booted");
  booted.textContent = "Booted.";
  Promise.allSettled(checks).then(() => {
    booted.textContent = "Booted; status checked.";
    document.documentElement.dataset.statusChecked = "true";
  });
})();
