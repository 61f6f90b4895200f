"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript } = require("./load.js");
const { decodeFrame, encodeFrame } = require("./fake_shell.js");

// A page whose IPC records every call and answers from a table of command -> reply function.
function page(replies = {}, hostname = "quelt.localhost") {
  const calls = [];
  const window = {
    __queltIpc: {
      invoke: async (command, args) => {
        calls.push({ command, args });
        const reply = replies[command];
        if (reply === undefined) return null;
        return typeof reply === "function" ? reply(args) : reply;
      },
    },
  };
  const s = loadScript("native_shell", { window, location: { hostname, protocol: "http:" } });
  s.setFrameForm(hostname);
  return { s, calls, window };
}

test("frames: layout, worked example and decoding errors", () => {
  const { s } = page();
  const frame = s.encodeFrame({ op: "list" }, []);
  assert.deepEqual([...frame.subarray(0, 4)], [13, 0, 0, 0]);
  assert.equal(Buffer.from(frame.subarray(4)).toString(), '{"op":"list"}');
  const withParts = s.encodeFrame({ a: "é" }, [new Uint8Array([1, 2]), new Uint8Array([3])]);
  const back = s.decodeFrame(withParts);
  assert.deepEqual(back.header, { a: "é" });
  assert.deepEqual([...back.bytes], [1, 2, 3]);
  assert.throws(() => s.decodeFrame(new Uint8Array([1, 0, 0])), /store frame too short/);
  assert.throws(() => s.decodeFrame(new Uint8Array([10, 0, 0, 0, 0x6e])), /store frame truncated/);
  assert.throws(() => s.decodeFrame(new Uint8Array([2, 0, 0, 0, 0x7b, 0x7b])), SyntaxError);
  assert.deepEqual(s.decodeFrame(new Uint8Array([4, 0, 0, 0, 0x6e, 0x75, 0x6c, 0x6c])), { header: null, bytes: new Uint8Array(0) });
});

test("bytes: Base64 both ways, also past the 32 KiB chunk, and reply forms", () => {
  const { s } = page();
  const big = new Uint8Array(100003).map((_, i) => (i * 7) & 0xff);
  const text = s.bytesToBase64(big);
  assert.equal(text, Buffer.from(big).toString("base64"));
  assert.deepEqual(s.base64ToBytes(text), big);
  assert.equal(s.bytesToBase64(new Uint8Array(0)), "");
  const cases = [
    [null, []],
    [undefined, []],
    ["AQID", [1, 2, 3]],
    [new Uint8Array([4, 5]).buffer, [4, 5]],
    [[6, 7], [6, 7]],
  ];
  for (const [reply, bytes] of cases) assert.deepEqual([...s.replyBytes(reply)], bytes, String(reply));
  assert.deepEqual([...s.asBytes(new Uint16Array([0x0102]))], [2, 1]);
});

test("frame call: Base64 text on quelt.localhost only, raw bytes elsewhere", async () => {
  const reply = encodeFrame({ ok: 1 }, Buffer.from([9, 8]));
  for (const [hostname, form] of [["quelt.localhost", "string"], ["app-x.queltapp.localhost", "object"], ["", "object"]]) {
    const { s, calls } = page({ iroh_call: reply }, hostname);
    const result = await s.frameCall("iroh_call", { op: "x" }, [new Uint8Array([1])]);
    assert.equal(typeof calls[0].args, form, hostname);
    if (form === "object") assert.ok(calls[0].args instanceof Uint8Array);
    assert.deepEqual(decodeFrame(calls[0].args).head, { op: "x" });
    assert.deepEqual(result.header, { ok: 1 });
    assert.deepEqual([...result.bytes], [9, 8]);
  }
  const { s } = page({ store_call: "AAA=" });
  await assert.rejects(s.frameCall("store_call", {}), /store frame too short/);
  assert.deepEqual(await page().s.frameCall("app_files_call", {}), { header: null, bytes: new Uint8Array(0) });
});

test("invoke: rejects without the IPC object and passes rejections on unchanged", async () => {
  const s = loadScript("native_shell", { window: {} });
  await assert.rejects(s.invoke("web_updates_info"), /IPC is not available/);
  const { s: s2 } = page({ oauth_post: () => Promise.reject("HTTP 500") });
  await assert.rejects(s2.invoke("oauth_post", {}), (e) => e === "HTTP 500");
});

test("shell members: heads, payloads and the results taken from replies", async () => {
  const eof = encodeFrame({ eof: true });
  const data = encodeFrame({ eof: false }, Buffer.from([1, 2, 3]));
  let irohReply = data;
  const { s, calls } = page({
    iroh_call: () => irohReply,
    app_files_call: (args) => (decodeFrame(args).head.op === "list" ? encodeFrame(null) : encodeFrame({ n: 1 }, Buffer.from([5]))),
    net_socket_read: (args) => ({ a: "AQcI", b: "AgcI", c: "" })[args.id],
  });
  const iroh = s.createIroh();
  await iroh.bind(null, {});
  await iroh.bind(new Uint8Array([7, 7]), { mdns: false });
  const [noKey, withKey] = calls.map((c) => decodeFrame(c.args));
  assert.deepEqual(noKey.head, { mdns: true, op: "bind" });
  assert.equal(noKey.payload.length, 0);
  assert.deepEqual(withKey.head, { mdns: false, op: "bind" });
  assert.deepEqual([...withKey.payload], [7, 7]);
  await iroh.connect(12, "alpn/1");
  assert.deepEqual(Object.keys(decodeFrame(calls[2].args).head), ["peer", "alpn", "op"]);
  assert.equal(decodeFrame(calls[2].args).head.peer, "12");
  assert.deepEqual([...(await iroh.read(3))], [1, 2, 3]);
  irohReply = eof;
  assert.equal(await iroh.read(3), null);
  await iroh.write(3, new Uint8Array([4, 5]));
  const written = decodeFrame(calls[calls.length - 1].args);
  assert.deepEqual(written.head, { id: 3, op: "write" });
  assert.deepEqual([...written.payload], [4, 5]);
  // Peer frames go as raw bytes also on the main origin, where other frames go as Base64 text.
  assert.ok(calls.every((c) => c.args instanceof Uint8Array));

  const files = s.createAppFiles();
  assert.deepEqual(await files.list("dir"), []);
  assert.deepEqual([...(await files.readAt("p", 0, 1))], [5]);
  assert.equal(await files.writeAt("p", new Uint8Array([1]), 4), undefined);
  assert.deepEqual(decodeFrame(calls.at(-1).args).head, { op: "write", path: "p", at: 4 });

  const sockets = s.createNetSockets();
  assert.deepEqual([...(await sockets.read("a"))], [7, 8]);
  assert.equal(await sockets.read("b"), null);
  assert.equal(await sockets.read("c"), null);
  await sockets.connect({ host: "example.org", port: "443", tls: 1 });
  assert.deepEqual(calls.at(-1), { command: "net_socket_connect", args: { request: { host: "example.org", port: 443, tls: true } } });
});

test("shell members: sign-in and passkey rejections are mapped", async () => {
  const { s } = page({
    oauth_authorize: (args) => Promise.reject(args.id === "1" ? "cancelled" : "denied"),
    passkey_get: (args) => Promise.reject(args.request.kind),
  });
  const oauth = s.createOauth();
  await assert.rejects(oauth.authorize(1, "u"), (e) => e.message === "The sign-in was cancelled." && e.code === "Cancelled");
  await assert.rejects(oauth.authorize(2, "u"), (e) => e instanceof Error && e.message === "denied" && e.code === undefined);
  const passkeys = s.createPasskeys("example.org");
  assert.equal(passkeys.rpId, "example.org");
  const cases = [
    [{ code: "NotAllowed", message: "no" }, "no", "NotAllowed"],
    [{ code: "Timeout" }, "Timeout", "Timeout"],
    ["plain", "plain", undefined],
  ];
  for (const [kind, message, code] of cases) {
    await assert.rejects(passkeys.get({ kind }), (e) => e.message === message && e.code === code);
  }
});

test("hosted-app descriptor by page protocol and host", () => {
  const { s } = page();
  const rows = [
    ["quelt:", "x", true, { scheme: "queltapp", hostSuffix: ".queltapp.localhost", relayOrigin: null }],
    ["quelt:", "x", "yes", { scheme: "queltapp", hostSuffix: "", relayOrigin: "queltapp://quelt-relay" }],
    ["http:", "quelt.localhost", undefined, { scheme: "http", hostSuffix: ".queltapp.localhost", relayOrigin: "http://quelt-relay.queltapp.localhost" }],
    ["https:", "quelt.localhost", undefined, null],
    ["http:", "other.localhost", undefined, null],
  ];
  for (const [protocol, host, testSwitch, expected] of rows) {
    assert.deepEqual(s.hostedAppsDescriptor(protocol, host, testSwitch), expected, `${protocol}//${host}`);
  }
});
