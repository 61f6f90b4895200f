// The whole agent road with a real MCP client: the SDK's stdio transport starts quelt-mcp,
// which starts the shell beside it (headless, with this test's data folders) because none is
// running; the page's tools are listed and called with the approval given through the bridge.
// Then the client's end closes its session in the shell, and a shell killed in the middle of a
// call leaves the pending request answered by quelt-mcp.
//
// QUELT_MCP_ROAD_DIR names the folder that holds quelt-mcp and the test shell as
// quelt-desktop (tests/quelt_mcp/road_shell.cpp), which writes its state to the file named by
// QUELT_MCP_TEST_STATE.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const folder = process.env.QUELT_MCP_ROAD_DIR;
const CALL_ENDED =
  "Quelt Desktop: Quelt ended the connection before the answer arrived. The call may or may not " +
  "have run; check the current state before retrying.";
const SHELL_ENDED_LINE =
  "[quelt-mcp] Quelt ended the connection (disconnected by the user, agent access switched off, " +
  "or Quelt quit)";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, check, limitMs = 60000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function readState(file) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return null;
  }
}

// Whether a process still names `text` on its command line (the browser's profile lies in the
// test's folder; it ends by itself once the shell has gone).
function processMentions(text) {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").includes(text)) return true;
    } catch {
      // ended meanwhile
    }
  }
  return false;
}

// Ends every process that this test started: each carries the test's state file in its
// environment (quelt-mcp, the shell it started and the shell's browser).
function killStartedProcesses(marker) {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(marker))
        process.kill(Number(entry), "SIGKILL");
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
}

// An MCP client that runs quelt-mcp from the test folder; its standard error is collected.
async function connectClient(env, name) {
  const transport = new StdioClientTransport({
    command: path.join(folder, "quelt-mcp"),
    args: [],
    env,
    stderr: "pipe",
  });
  let stderr = "";
  transport.stderr.on("data", (chunk) => (stderr += chunk));
  let closed = false;
  const client = new Client({ name, version: "1.0.0" });
  client.onclose = () => (closed = true);
  await client.connect(transport, { timeout: 90000 });
  return { client, transport, stderr: () => stderr, closed: () => closed };
}

test("an MCP client reaches the page's tools through quelt-mcp", { timeout: 240000 }, async () => {
  assert.ok(folder, "QUELT_MCP_ROAD_DIR is not set");
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "quelt-mcp-road-"));
  const stateFile = path.join(scratch, "shell-state.json");
  const env = {
    APPDATA: path.join(scratch, "roaming"),
    LOCALAPPDATA: path.join(scratch, "local"),
    XDG_RUNTIME_DIR: scratch, // the agent socket's folder
    TMPDIR: scratch,
    LANGUAGE: "en_US",
    QUELT_LOG: "info",
    QUELT_MCP_TEST_STATE: stateFile,
  };
  for (const key of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"])
    if (process.env[key]) env[key] = process.env[key];
  try {
    // No shell is running: quelt-mcp starts the one beside it and waits for its socket.
    const first = await connectClient(env, "road-test");
    assert.equal(first.client.getServerVersion()?.name, "quelt-desktop");
    await waitFor("the start line", () => /^\[quelt-mcp\] starting \/.*\/quelt-desktop\n$/.test(first.stderr()));
    const ready = await waitFor("the page's tools", () => readState(stateFile)?.ready && readState(stateFile));

    // The session is approved by the user's side of the test shell; the list then holds the
    // page's tools beside the shell's own status tool.
    const listed = await first.client.listTools(undefined, { timeout: 120000 });
    const names = listed.tools.map((tool) => tool.name);
    assert.ok(names.includes("echo") && names.includes("hang"), `listed: ${names}`);
    assert.ok(names.includes("quelt_desktop_status"), `listed: ${names}`);

    const echoed = await first.client.callTool({ name: "echo", arguments: { x: 1, text: "é\n" } });
    assert.notEqual(echoed.isError, true, JSON.stringify(echoed));
    assert.deepEqual(echoed.structuredContent, { echo: { x: 1, text: "é\n" } });
    assert.equal(readState(stateFile).sessions, 1);

    // The client ends: quelt-mcp ends with its standard input and the shell closes the session.
    await first.client.close();
    await waitFor("the session to close", () => readState(stateFile)?.sessions === 0);
    assert.doesNotMatch(first.stderr(), /Quelt ended the connection/);

    // A second client finds the shell running (nothing is started) and leaves a call pending
    // when the shell is killed: quelt-mcp answers it with its own error and ends.
    const second = await connectClient(env, "road-test-2");
    assert.equal(second.stderr(), "");
    await second.client.listTools(undefined, { timeout: 120000 });
    const call = second.client.callTool({ name: "hang", arguments: {} }, undefined, { timeout: 120000 });
    const outcome = call.then(
      (value) => ({ value }),
      (error) => ({ error }),
    );
    await waitFor("the call to reach the page", () => readState(stateFile)?.pendingCalls === 1);
    process.kill(ready.pid, "SIGKILL");
    const { value, error } = await outcome;
    assert.equal(value, undefined, "the call was answered");
    assert.equal(error.code, -32603);
    assert.ok(error.message.endsWith(CALL_ENDED), error.message);
    await waitFor("quelt-mcp to end", () => second.closed());
    assert.ok(second.stderr().includes(SHELL_ENDED_LINE + "\n"), second.stderr());
  } finally {
    killStartedProcesses(`QUELT_MCP_TEST_STATE=${stateFile}`);
    await waitFor("the browser to end", () => !processMentions(scratch), 20000).catch(() => {});
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
