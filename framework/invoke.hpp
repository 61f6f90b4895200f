// A page's call of a named command (the invoke channel) and the responder that answers it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ipc_body.hpp"
#include "base/result.hpp"

namespace quelt::framework {

using Bytes = std::vector<std::uint8_t>;

// A body that is a JSON string of canonical Base64 text, kept as the bytes the text stands for
// (the page sent those bytes): a binary body is read from them as they are, without writing the
// text and decoding it again; to every other reader the body is that string.
struct Base64TextBody {
  Bytes bytes;
};

// The body of a call: a JSON value (named arguments, normally an object, with its members in the
// order the page sent them), the raw bytes of the request body, or a Base64 text as its bytes.
using InvokeBody = std::variant<nlohmann::ordered_json, Bytes, Base64TextBody>;

// The body read as a binary frame (base/ipc_body.hpp): raw bytes and the bytes of a Base64 text
// where they lie, a JSON body decoded from its string of Base64 or its array of bytes.
Result<BodyBytes> invoke_body_bytes(const InvokeBody &body);

// The answer that travels back to the page: `ok` resolves the page's promise with `json`,
// otherwise it is rejected with `json`. `json` is always a complete JSON text.
struct InvokeAnswer {
  bool ok = false;
  std::string json;
};

// Rejection text of a call that was dropped without an answer.
inline constexpr const char *kInvokeDroppedText = "the command ended without an answer";

// Answers one call, exactly once. Copies share the one answer: the first resolve or reject is
// delivered, every later one is ignored and returns false. May be used from any thread. When
// the last copy is destroyed without an answer, the call is rejected with kInvokeDroppedText,
// so a page never waits for an answer that nobody will give.
class InvokeResponder {
 public:
  using Sink = std::function<void(InvokeAnswer)>;
  // Takes an answer of bytes as they are (ok); the page's value is their Base64 text.
  using BytesSink = std::function<void(Bytes)>;

  // A responder whose answer goes nowhere (for calls built by hand in tests).
  InvokeResponder();
  explicit InvokeResponder(Sink sink);
  // With `bytes_sink`, an answer of bytes goes there without being written as text first.
  InvokeResponder(Sink sink, BytesSink bytes_sink);

  bool resolve(const nlohmann::json &value) const;
  bool resolve(const nlohmann::ordered_json &value) const;
  // Resolves with a JSON text that the caller has already written (kept byte for byte).
  bool resolve_json_text(std::string json_text) const;
  // Resolves with the Base64 text of `bytes` (a JSON string).
  bool resolve_bytes(Bytes bytes) const;
  bool reject(const nlohmann::json &value) const;
  // Rejects with a JSON string holding `message`.
  bool reject_text(const std::string &message) const { return reject(nlohmann::json(message)); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One call from a page, as the framework hands it to the command handler.
struct InvokeCall {
  std::string command;
  InvokeBody body;
  // Label of the window whose page made the call, and of the calling web view (equal for a
  // window's own web view). Taken from the framework's own bookkeeping, never from the page.
  std::string window_label;
  std::string webview_label;
  // The request's Origin header exactly as sent (any bytes), absent when the request had none.
  std::optional<std::string> origin_header;
  // Serialised origin of the frame that made the call ("http://quelt.localhost", "null").
  std::string frame_origin;
  // The web view's current top-level URL; absent when it cannot be read.
  std::optional<std::string> current_url;
  InvokeResponder responder;
};

// The program's command handler. Returns true when it took the call (it answers through the
// responder, now or later); false when the name is none of its commands, and the framework then
// rejects the call with "Command <name> not found". The handler owns the call it is given, so
// it may keep it (body included) for a command that runs later.
using InvokeHandler = std::function<bool(InvokeCall call)>;

// Name of the page-side IPC global that every backend installs in the top-level document of
// each window before the page's own scripts: `window.__queltIpc.invoke(command, args)` returns
// a promise of the command's JSON result, rejected with the shell's JSON error value. Args that
// are an ArrayBuffer or a typed array travel as raw bytes, anything else as JSON.
inline constexpr const char *kPageIpcGlobal = "__queltIpc";

// The arguments of a call whose body is JSON text, read as outside JSON (base/json_parse.hpp),
// members in the page's order: fails with "IPC arguments are not JSON: <fault>", nesting deeper
// than 127 levels included.
Result<nlohmann::ordered_json> json_invoke_arguments(std::string_view text);

// "Command <name> not found".
std::string command_not_found_text(const std::string &command);

}  // namespace quelt::framework
