"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript } = require("./load.js");
const { decodeFrame } = require("./fake_shell.js");

// A page whose IPC records `hosted_respond` frames.
function page() {
  const answers = [];
  const window = {
    __queltIpc: {
      invoke: async (command, body) => {
        if (command === "hosted_respond") answers.push(decodeFrame(body));
        return null;
      },
    },
  };
  const s = loadScript("native_shell", { window });
  return { s, window, answers };
}

test("hosted serving: 503 after 150 looks, 100 ms apart, when the web application never serves", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const { s, answers } = page();
  const done = s.serveHosted(3, "http://app-a.queltapp.localhost/");
  // One look at once, then one every 100 ms: the 150th look is at 14,900 ms.
  for (let ms = 0; ms < 14800; ms += 100) {
    t.mock.timers.tick(100);
    for (let k = 0; k < 5; k += 1) await Promise.resolve();
  }
  assert.equal(answers.length, 0, "no answer before the last look");
  for (let i = 0; i < 5; i += 1) {
    t.mock.timers.tick(100);
    for (let k = 0; k < 5; k += 1) await Promise.resolve();
  }
  await done;
  assert.equal(answers.length, 1);
  assert.deepEqual(answers[0].head, { id: 3, status: 503, headers: { "content-type": "text/plain; charset=utf-8" } });
  assert.equal(Buffer.from(answers[0].payload).toString(), "Quelt is not ready.");
});

test("hosted serving: a serve function that appears later is used; a missing status is 500", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const { s, window, answers } = page();
  const done = s.serveHosted(4, "http://app-a.queltapp.localhost/late");
  t.mock.timers.tick(100);
  await Promise.resolve();
  window.__queltNativeHostedServe = (url) => ({ headers: { a: "b" }, body: Buffer.from(url).toString("base64") });
  for (let i = 0; i < 3; i += 1) {
    t.mock.timers.tick(100);
    for (let k = 0; k < 5; k += 1) await Promise.resolve();
  }
  await done;
  assert.deepEqual(answers[0].head, { id: 4, status: 500, headers: { a: "b" } });
  assert.equal(Buffer.from(answers[0].payload).toString(), "http://app-a.queltapp.localhost/late");
});

test("hosted serving: a test build's shorter wait ends in the same 503", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const { s, window, answers } = page();
  window.__queltDesktopHostedWaitMs = 250;  // three looks: at 0, 100 and 200 ms
  const done = s.serveHosted(5, "http://app-a-b.queltapp.localhost/");
  for (let i = 0; i < 2; i += 1) {
    assert.equal(answers.length, 0, "no answer before the third look");
    t.mock.timers.tick(100);
    for (let k = 0; k < 5; k += 1) await Promise.resolve();
  }
  await done;
  assert.equal(answers.length, 1);
  assert.equal(answers[0].head.status, 503);
  assert.equal(Buffer.from(answers[0].payload).toString(), "Quelt is not ready.");
});
