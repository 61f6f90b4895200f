// The shell on the real Chromium backend, headless, with a page test driving window `main`:
// the program's run and setup step with temporary APPDATA and LOCALAPPDATA, and evaluations in
// the page whose calls take the whole road (the page's IPC global, the access table, the window
// gate, the dispatcher and the bodies).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/app/e2e/scratch.hpp"
#include "tests/app/e2e/shell_run.hpp"

namespace quelt::app::e2e {

inline constexpr const char *kIdentifier = "com.wextaldb.quelt.desktop";

// The program's run on Chromium; `drive` runs on a thread of its own once the setup step has
// finished, and the run ends when it returns. `program_folder`: as for run_shell_on_chromium.
inline void run_with_page(
    ScratchDir &dir, const std::function<void(framework::Application &, ChromiumBackend &)> &drive,
    const std::filesystem::path &program_folder = {}) {
  EXPECT_EQ(run_shell_on_chromium(dir.path(), "info", drive, program_folder), 0);
}

// Evaluates a call of the page's IPC global in window `label`: "ok:<JSON>" or "err:<JSON>"
// (an evaluation failure when there is no answer within `limit`).
inline std::string page_call(ChromiumBackend &backend, const std::string &command,
                             const std::string &args_json, const std::string &label = "main",
                             std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  std::string expression = "window.__queltIpc.invoke(" + nlohmann::json(command).dump() + ", " +
                           args_json +
                           ").then(v => 'ok:' + JSON.stringify(v), e => 'err:' + "
                           "JSON.stringify(e))";
  auto value = backend.evaluate(label, expression, limit);
  if (!value.ok()) return "evaluate failed: " + value.error();
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// Waits until window `main` has the IPC global and the native-shell object (at most `limit`).
inline bool wait_for_page(ChromiumBackend &backend,
                          std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  return shell_page_ready(backend, limit);
}

// Page-side helpers for scenarios: Base64 text of bytes and back, and `storeCall(head, payload)`
// that sends one store frame (32-bit little-endian head length, JSON head, payload) as Base64
// text through the page's IPC global, as the page sends binary bodies on the main origin, and
// answers the reply frame as {header, bytes}.
inline constexpr const char *kStoreFramesJs = R"JS(
const utf8 = new TextEncoder(), fromUtf8 = new TextDecoder();
function toBase64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}
function fromBase64(text) {
  const raw = atob(text), out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) out[i] = raw.charCodeAt(i);
  return out;
}
function storeFrame(head, payload) {
  const h = utf8.encode(JSON.stringify(head)), p = payload || new Uint8Array(0);
  const frame = new Uint8Array(4 + h.length + p.length);
  new DataView(frame.buffer).setUint32(0, h.length, true);
  frame.set(h, 4);
  frame.set(p, 4 + h.length);
  return frame;
}
async function storeCall(head, payload) {
  const reply = await window.__queltIpc.invoke("store_call", toBase64(storeFrame(head, payload)));
  if (typeof reply !== "string") throw new Error("store_call answered " + JSON.stringify(reply));
  const bytes = fromBase64(reply), n = new DataView(bytes.buffer).getUint32(0, true);
  return { header: JSON.parse(fromUtf8.decode(bytes.subarray(4, 4 + n))), bytes: bytes.subarray(4 + n) };
}
async function storeError(head, payload) {
  try {
    await storeCall(head, payload);
    return "no error";
  } catch (e) {
    return typeof e === "string" ? e : String(e);
  }
}
)JS";

// Runs a page scenario in window `main`: `body` is the text of an async function body whose
// return value is the result. A throw in the scenario comes back as {"thrown": "<text>"}, so
// that the test shows where it stopped.
inline nlohmann::json run_scenario(ChromiumBackend &backend, const std::string &body,
                                   std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  auto result = evaluate_scenario(backend, body, limit);
  if (!result) return {{"thrown", result.error()}};
  return *result;
}

// Runs the shell on the folders of `dir` and, once window `main` has its page, `body` in it as
// run_scenario does; nothing when the page did not come (a failure of the test).
inline nlohmann::json scenario_in_shell(
    ScratchDir &dir, const std::string &body,
    std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  nlohmann::json r;
  run_with_page(dir, [&](framework::Application &, ChromiumBackend &backend) {
    ASSERT_TRUE(wait_for_page(backend));
    r = run_scenario(backend, body, limit);
  });
  return r;
}

}  // namespace quelt::app::e2e
