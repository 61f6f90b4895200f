"use strict";
// Loads a joined page script for the tests. The body of the script (everything between the
// wrapper's head and its start call) is evaluated in a function whose parameters stand in for
// the browser globals, and every top-level declaration of the body is returned.
//
// With QUELT_PAGE_SCRIPTS_DIR set (CTest sets it), the joined texts that the build embeds are
// used; otherwise the sources are joined here the same way.
const fs = require("node:fs");
const path = require("node:path");

const SOURCE_DIR = path.resolve(__dirname, "../../../app/page_scripts");
const manifest = JSON.parse(fs.readFileSync(path.join(SOURCE_DIR, "scripts.json"), "utf8"));
const HEAD = '(function () {\n"use strict";\n';

function joinedText(name) {
  const dir = process.env.QUELT_PAGE_SCRIPTS_DIR;
  if (dir) return fs.readFileSync(path.join(dir, `${name}.js`), "utf8");
  const body = manifest[name].files.map((file) => fs.readFileSync(path.join(SOURCE_DIR, file), "utf8") + "\n").join("");
  return `${HEAD}${body}${manifest[name].start}\n})();\n`;
}

function scriptBody(name) {
  const text = joinedText(name);
  const tail = `${manifest[name].start}\n})();\n`;
  if (!text.startsWith(HEAD) || !text.endsWith(tail)) throw new Error(`${name}: unexpected wrapper`);
  return text.slice(HEAD.length, text.length - tail.length);
}

const GLOBAL_NAMES = ["window", "document", "navigator", "location", "history", "localStorage", "sessionStorage"];

function topLevelNames(body) {
  const names = new Set();
  const re = /^(?:async\s+)?(?:function\s*\*?\s*|class\s+|const\s+|let\s+)([A-Za-z_$][\w$]*)/gm;
  for (const match of body.matchAll(re)) names.add(match[1]);
  return [...names];
}

// Returns the top-level declarations of the script; globals stand in for browser globals.
function loadScript(name, globals = {}) {
  const body = scriptBody(name);
  const names = topLevelNames(body);
  const params = GLOBAL_NAMES.map((g) => (g in globals ? globals[g] : g === "window" ? {} : undefined));
  const fn = new Function(...GLOBAL_NAMES, `"use strict";\n${body}\nreturn { ${names.join(", ")} };`);
  return fn(...params);
}

module.exports = { loadScript, joinedText, scriptBody, manifest };
