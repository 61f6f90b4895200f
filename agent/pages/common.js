// The shared object of the agent pages: language choice, text tables, the call into the shell,
// element building, time formats, copying and the program-check badge. The pages' texts are
// data (texts/<page>.json, delivered together as AgentTexts by texts.js): one table a page,
// keyed by language.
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

  // A text with {0} becomes a function of one argument, one with {0} and {1} of two (the
  // function's length is what the table test compares between languages), one with named
  // fields ({calls}) a function of one object; any other text stays as it is.
  var FIELD = /\{(\w+)\}/g;

  function template(text) {
    var names = [];
    text.replace(FIELD, function (match, name) {
      names.push(name);
      return match;
    });
    if (names.length === 0) return text;
    var positional = names.every(function (name) {
      return /^\d+$/.test(name);
    });
    function fill(args) {
      return text.replace(FIELD, function (match, name) {
        return String(positional ? args[name] : args[0][name]);
      });
    }
    var count = positional ? Math.max.apply(null, names.map(Number)) + 1 : 1;
    if (count === 1)
      return function (a) {
        return fill(arguments);
      };
    return function (a, b) {
      return fill(arguments);
    };
  }

  var PLURAL_FORMS = ["zero", "one", "two", "few", "many", "other"];

  // A map of plural forms ({"one": ..., "other": ...}) is a text counted by its one argument:
  // the language's plural rule picks the form, "other" where the table has no own form.
  function isCounted(value) {
    var keys = Object.keys(value);
    return (
      keys.indexOf("other") >= 0 &&
      keys.every(function (key) {
        return PLURAL_FORMS.indexOf(key) >= 0;
      })
    );
  }

  function counted(forms, code) {
    var rules = new Intl.PluralRules(code);
    var filled = {};
    Object.keys(forms).forEach(function (form) {
      filled[form] = template(forms[form]);
    });
    return function (n) {
      var form = filled[rules.select(n)] || filled.other;
      return typeof form === "function" ? form(n) : form;
    };
  }

  function compile(value, code) {
    if (typeof value === "string") return template(value);
    if (Array.isArray(value)) return value.slice();
    if (value && typeof value === "object") {
      if (isCounted(value)) return counted(value, code);
      var out = {};
      Object.keys(value).forEach(function (key) {
        out[key] = compile(value[key], code);
      });
      return out;
    }
    return value;
  }

  // The text table of a page (`texts/<name>.json`), its templates made functions.
  var compiled = {};
  function texts(name) {
    if (!Object.prototype.hasOwnProperty.call(compiled, name)) {
      var data = typeof AgentTexts !== "undefined" ? AgentTexts[name] : undefined;
      if (!data) throw new Error("no texts for " + name);
      var table = {};
      Object.keys(data).forEach(function (code) {
        table[code] = compile(data[code], code);
      });
      compiled[name] = table;
    }
    return compiled[name];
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
    texts: texts,
    invoke: invoke,
    el: el,
    time: time,
    date: date,
    copyFrom: copyFrom,
    signerBadge: signerBadge
  };
})();
