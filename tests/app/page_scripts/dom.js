"use strict";
// A jsdom page for the tests that need a document. jsdom comes from Debian's node-jsdom
// (NODE_PATH=/usr/share/nodejs); without it these tests are skipped.
let JSDOM = null;
let VirtualConsole = null;
try {
  ({ JSDOM, VirtualConsole } = require("jsdom"));
} catch (_) {
  JSDOM = null;
}

const openPages = [];

// Closes every page made so far (their timers would keep the test process alive).
function closePages() {
  while (openPages.length > 0) openPages.pop().window.close();
}

// Makes a page at url; before(window) runs before any start script.
function makePage(url, html = "<!doctype html><html><head></head><body></body></html>", before = () => {}) {
  // The pages' console output is of no interest here (forwarding is checked through the IPC).
  const dom = new JSDOM(html, { url, runScripts: "outside-only", pretendToBeVisual: true, virtualConsole: new VirtualConsole() });
  openPages.push(dom);
  const w = dom.window;
  // Platform pieces that Chromium has and jsdom lacks.
  w.TextEncoder = TextEncoder;
  w.TextDecoder = TextDecoder;
  if (!w.crypto || typeof w.crypto.randomUUID !== "function") {
    Object.defineProperty(w, "crypto", { value: require("node:crypto").webcrypto, configurable: true });
  }
  before(w);
  return { dom, w };
}

module.exports = { JSDOM, makePage, closePages, skip: JSDOM ? false : "jsdom is not installed (Debian package node-jsdom)" };
