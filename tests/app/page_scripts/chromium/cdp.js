"use strict";
// A small DevTools-protocol client for headless Chromium over --remote-debugging-pipe
// (the browser reads NUL-terminated JSON on fd 3 and writes on fd 4). Pages are served from a
// route table through Fetch interception, so nothing reaches the network.
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { EventEmitter } = require("node:events");

const CHROMIUM = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"].find((p) => fs.existsSync(p)) || null;
const CALL_TIMEOUT_MS = 15000;

class Chromium extends EventEmitter {
  static available() {
    return CHROMIUM !== null;
  }

  constructor() {
    super();
    this.userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "quelt-page-scripts-"));
    this.proc = spawn(
      CHROMIUM,
      [
        "--headless=new",
        "--no-sandbox",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-extensions",
        "--disable-quic",
        // One renderer for all frames, so that start scripts reach every frame of the page.
        "--disable-site-isolation-trials",
        "--disable-features=IsolateOrigins,site-per-process",
        "--host-resolver-rules=MAP * ~NOTFOUND",
        "--remote-debugging-pipe",
        `--user-data-dir=${this.userDataDir}`,
        "about:blank",
      ],
      { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] },
    );
    this.nextId = 1;
    this.pending = new Map();
    this.closed = false;
    // A write after the browser is gone fails with EPIPE; the pending calls are failed below.
    this.proc.stdio[3].on("error", () => {});
    this.proc.stdio[4].on("error", () => {});
    let buffer = "";
    this.proc.stdio[4].on("data", (chunk) => {
      buffer += chunk.toString("utf8");
      let end;
      while ((end = buffer.indexOf("\0")) >= 0) {
        this.dispatch(JSON.parse(buffer.slice(0, end)));
        buffer = buffer.slice(end + 1);
      }
    });
    this.proc.on("exit", () => {
      this.closed = true;
      for (const { reject, timer } of this.pending.values()) {
        clearTimeout(timer);
        reject(new Error("chromium exited"));
      }
      this.pending.clear();
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const waiter = this.pending.get(message.id);
      if (!waiter) return;
      this.pending.delete(message.id);
      clearTimeout(waiter.timer);
      if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
      else waiter.resolve(message.result);
      return;
    }
    this.emit(message.method, message.params, message.sessionId);
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.closed) return Promise.reject(new Error("chromium is closed"));
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer`));
      }, CALL_TIMEOUT_MS);
      timer.unref();
      this.pending.set(id, { resolve, reject, timer, method });
      this.proc.stdio[3].write(JSON.stringify(message) + "\0");
    });
  }

  // A new page target with the start scripts ([{source}] in order) and the routes
  // (url -> {body, headers}) served.
  async openPage(scripts, route) {
    const { targetId } = await this.send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await this.send("Target.attachToTarget", { targetId, flatten: true });
    const page = new Page(this, sessionId);
    this.on("Fetch.requestPaused", (params, sid) => {
      if (sid !== sessionId) return;
      const answer = route(params.request.url);
      if (!answer) {
        this.send("Fetch.failRequest", { requestId: params.requestId, errorReason: "NameNotResolved" }, sessionId).catch(() => {});
        return;
      }
      const headers = Object.entries(answer.headers || { "content-type": "text/html; charset=utf-8" }).map(([name, value]) => ({ name, value }));
      this.send(
        "Fetch.fulfillRequest",
        { requestId: params.requestId, responseCode: answer.status || 200, responseHeaders: headers, body: Buffer.from(answer.body).toString("base64") },
        sessionId,
      ).catch(() => {});
    });
    this.on("Runtime.executionContextCreated", (params, sid) => {
      const ctx = params.context;
      if (sid === sessionId && ctx.auxData && ctx.auxData.isDefault) page.contexts.set(ctx.auxData.frameId, ctx.id);
    });
    await this.send("Fetch.enable", { patterns: [{ urlPattern: "*" }] }, sessionId);
    await this.send("Page.enable", {}, sessionId);
    await this.send("Runtime.enable", {}, sessionId);
    for (const source of scripts) await this.send("Page.addScriptToEvaluateOnNewDocument", { source }, sessionId);
    return page;
  }

  // Ends the browser and removes its profile once it has exited.
  async close() {
    this.closed = true;
    const exited = this.proc.exitCode !== null ? Promise.resolve() : new Promise((resolve) => this.proc.once("exit", resolve));
    try {
      this.proc.kill("SIGKILL");
    } catch (_) {
      // Already gone.
    }
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000).unref())]);
    try {
      fs.rmSync(this.userDataDir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    } catch (_) {
      // A temporary folder left behind is no failure of the page scripts.
    }
  }
}

class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.contexts = new Map(); // frameId -> default execution context id
  }

  async navigate(url) {
    const loaded = new Promise((resolve) => {
      const onLoad = (params, sid) => {
        if (sid !== this.sessionId) return;
        this.browser.off("Page.loadEventFired", onLoad);
        resolve();
      };
      this.browser.on("Page.loadEventFired", onLoad);
    });
    await this.browser.send("Page.navigate", { url }, this.sessionId);
    await loaded;
  }

  // Evaluates an expression in the top document (or in a frame's default context) and answers
  // its JSON value; a thrown error rejects.
  async evaluate(expression, frameId = undefined) {
    const params = { expression, returnByValue: true, awaitPromise: true };
    if (frameId !== undefined) params.contextId = this.contexts.get(frameId);
    const result = await this.browser.send("Runtime.evaluate", params, this.sessionId);
    if (result.exceptionDetails) throw new Error(result.exceptionDetails.exception ? result.exceptionDetails.exception.description : result.exceptionDetails.text);
    return result.result.value;
  }

  // The frame ids of the page's frames whose URL starts with a prefix.
  async framesAt(prefix) {
    const { frameTree } = await this.browser.send("Page.getFrameTree", {}, this.sessionId);
    const found = [];
    const walk = (node) => {
      if (node.frame.url.startsWith(prefix)) found.push(node.frame.id);
      for (const child of node.childFrames || []) walk(child);
    };
    walk(frameTree);
    return found;
  }
}

module.exports = { Chromium };
