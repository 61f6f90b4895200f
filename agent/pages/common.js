// The shared object of the agent pages: language choice, text tables, the call into the shell,
// element building, time formats, copying and the program-check badge.
var AgentUi = (function () {
  "use strict";

  var LANGUAGES = ["en", "de", "es", "fr", "it", "nb", "nl", "pl"];
  var listeners = [];

  function languageFor(tag) {
    var code = String(tag || "").toLowerCase().split(/[-_]/)[0];
    if (code === "no" || code === "nn") code = "nb";
    return LANGUAGES.indexOf(code) >= 0 ? code : "en";
  }

  // The web view's own language tag (the system's), used for regional formats.
  function viewTag() {
    return (typeof navigator !== "undefined" && navigator.language) || "";
  }

  function localeFor(code, tag) {
    var primary = String(tag || "").toLowerCase().split(/[-_]/)[0];
    return primary === code ? tag : code;
  }

  function queryLanguage() {
    try {
      return new URLSearchParams(window.location.search).get("lang") || "";
    } catch (e) {
      return "";
    }
  }

  var start = queryLanguage() || viewTag();
  var language = languageFor(start);
  var locale = localeFor(language, viewTag());
  document.documentElement.setAttribute("lang", language);

  function setLanguage(tag) {
    var code = languageFor(tag);
    if (code === language) return;
    language = code;
    locale = localeFor(code, viewTag());
    document.documentElement.setAttribute("lang", code);
    listeners.slice().forEach(function (listener) {
      listener(code);
    });
  }

  function onLanguage(listener) {
    listeners.push(listener);
  }

  // A view of a text table that reads the current language at each access.
  function pick(table) {
    function current() {
      return Object.prototype.hasOwnProperty.call(table, language) ? table[language] : table.en;
    }
    return new Proxy(
      {},
      {
        get: function (target, key) {
          return current()[key];
        },
        has: function (target, key) {
          return key in current();
        }
      }
    );
  }

  function invoke(command, args) {
    var ipc = window.__queltIpc;
    if (!ipc || typeof ipc.invoke !== "function")
      return Promise.reject(new Error("IPC not available"));
    return ipc.invoke(command, args === undefined ? {} : args);
  }

  function el(tag, attributes) {
    var node = document.createElement(tag);
    var attrs = attributes || {};
    Object.keys(attrs).forEach(function (key) {
      var value = attrs[key];
      if (value === undefined || value === null || value === false) return;
      if (key.slice(0, 2) === "on" && typeof value === "function") {
        node.addEventListener(key.slice(2), value);
      } else if (value === true) {
        node.setAttribute(key, "");
      } else {
        node.setAttribute(key, String(value));
      }
    });
    var children = Array.prototype.slice.call(arguments, 2);
    children.forEach(function (child) {
      (Array.isArray(child) ? child : [child]).forEach(function (item) {
        if (item === undefined || item === null || item === false) return;
        node.appendChild(
          typeof item === "object" && item.nodeType ? item : document.createTextNode(String(item))
        );
      });
    });
    return node;
  }

  function time(ms) {
    return new Date(ms).toLocaleTimeString(locale, {
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit"
    });
  }

  function date(ms) {
    return new Date(ms).toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
  }

  // Copies through the document's copy command: the asynchronous clipboard needs a secure
  // context, which this origin is not.
  function copyFrom(input, button, done) {
    var copied = false;
    try {
      input.focus();
      input.select();
      copied = document.execCommand("copy");
    } catch (e) {
      copied = false;
    }
    if (!copied || !button) return;
    if (!button.dataset.label) button.dataset.label = button.textContent;
    button.textContent = done;
    clearTimeout(button.copyTimer);
    button.copyTimer = setTimeout(function () {
      button.textContent = button.dataset.label;
    }, 1500);
  }

  // The program check: on this system a program counts as checked when its file is the one
  // that was allowed (its fingerprint); `signer` carries that check's name.
  function signerBadge(client, t) {
    var signer = client && client.signer;
    if (!signer) return el("span", { class: "badge warn" }, el("span", { class: "dot" }), t.unsigned);
    return el("span", { class: "badge good" }, el("span", { class: "dot" }), t.signedBy(signer.name));
  }

  return {
    LANGUAGES: LANGUAGES,
    languageFor: languageFor,
    localeFor: localeFor,
    get language() {
      return language;
    },
    get locale() {
      return locale;
    },
    setLanguage: setLanguage,
    onLanguage: onLanguage,
    pick: pick,
    invoke: invoke,
    el: el,
    time: time,
    date: date,
    copyFrom: copyFrom,
    signerBadge: signerBadge
  };
})();
