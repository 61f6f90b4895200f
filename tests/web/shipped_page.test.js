// The shipped page boots, announces boot-complete once and shows the shell's status, also when
// parts of the native shell are missing or fail.
const { test } = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");

const dir = process.env.QUELT_SHIPPED_WEB_DIR || path.join(__dirname, "../../web/quelt");

function boot(prepare) {
  const html = fs.readFileSync(path.join(dir, "index.html"), "utf8").replace('<script src="app.js"></script>', "");
  const dom = new JSDOM(html, { runScripts: "outside-only", url: "http://quelt.localhost/index.html" });
  const win = dom.window;
  let bootEvents = 0;
  win.addEventListener("wextaldb-quelt:boot-complete", () => bootEvents++);
  prepare(win);
  win.eval(fs.readFileSync(path.join(dir, "app.js"), "utf8"));
  const cells = () =>
    Object.fromEntries(
      [...win.document.querySelectorAll("#status tr")].map((tr) => [
        tr.querySelector("th").textContent,
        { text: tr.querySelector("td").textContent, missing: tr.querySelector("td").className === "missing" },
      ]),
    );
  const checked = async () => {
    for (let i = 0; i < 200 && win.document.documentElement.dataset.statusChecked !== "true"; i++) {
      await new Promise((r) => setTimeout(r, 5));
    }
    return cells();
  };
  return { win, cells, checked, bootEvents: () => bootEvents };
}

test("without the native shell the page still renders and boots", async () => {
  const page = boot(() => {});
  assert.strictEqual(page.bootEvents(), 1);
  const rows = await page.checked();
  assert.deepStrictEqual(Object.keys(rows), ["Native shell", "Language", "Web build", "Store round trip"]);
  for (const row of Object.values(rows)) assert.strictEqual(row.missing, true);
  assert.match(page.win.document.getElementById("booted").textContent, /Booted/);
});

test("with the native shell the page shows version, language, build and a store round trip", async () => {
  const page = boot((win) => {
    win.__queltDesktopLanguage = "de";
    win.WextalNativeShell = {
      version: "2",
      platform: "chromium",
      shellVersion: 8,
      webUpdates: {
        info: async () => ({
          web: { version: "0.1.0-shipped", buildNumber: 1, source: "bundled" },
          shell: { version: "0.1.29", platform: "windows" },
        }),
      },
      storeAdmin: { list: async () => [{ id: 1 }] },
    };
  });
  assert.strictEqual(page.bootEvents(), 1);
  const rows = await page.checked();
  assert.strictEqual(rows["Native shell"].text, "platform chromium, API 2, level 8");
  assert.strictEqual(rows["Language"].text, "de");
  assert.strictEqual(rows["Web build"].text, "0.1.0-shipped (build 1, bundled) — shell 0.1.29");
  assert.match(rows["Store round trip"].text, /^ok in [0-9.]+ ms \(1 store\)$/);
  for (const row of Object.values(rows)) assert.strictEqual(row.missing, false);
});

test("failing and throwing shell calls are shown as unavailable", async () => {
  const page = boot((win) => {
    win.WextalNativeShell = {
      webUpdates: { info: () => Promise.reject("not allowed") },
      storeAdmin: {
        list: () => {
          throw new Error("store call: broken");
        },
      },
    };
  });
  assert.strictEqual(page.bootEvents(), 1);
  const rows = await page.checked();
  assert.deepStrictEqual(rows["Web build"], { text: "unavailable: not allowed", missing: true });
  assert.deepStrictEqual(rows["Store round trip"], { text: "unavailable: store call: broken", missing: true });
  assert.strictEqual(rows["Native shell"].text, "present");
});
