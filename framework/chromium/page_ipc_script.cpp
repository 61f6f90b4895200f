#include "framework/chromium/page_ipc_script.hpp"

#include "framework/chromium/binding_road.hpp"
#include "framework/chromium/request_routing.hpp"
#include "framework/invoke.hpp"

namespace quelt::framework::chromium {

std::string page_ipc_script() {
  // The page cannot swap the functions this object uses: they are taken when the document
  // starts, before any page script runs. The DevTools binding is taken out of reach of every
  // frame's scripts; only the top-level document's IPC global keeps it.
  std::string script = R"JS((function () {
  var binding = window["@BINDING@"];
  if (typeof binding === "function") delete window["@BINDING@"];
  if (window.top !== window) return;
  var fetchFn = window.fetch.bind(window);
  var parse = JSON.parse, stringify = JSON.stringify;
  var textOf = Function.prototype.call.bind(Response.prototype.text);
  var isView = ArrayBuffer.isView, ArrayBufferCtor = ArrayBuffer, Uint8ArrayCtor = Uint8Array;
  var PromiseCtor = Promise, StringCtor = String, encode = encodeURIComponent;
  var bindCall = Function.prototype.bind.bind(Function.prototype.call);
  var toBase64 = bindCall(Uint8Array.prototype.toBase64), subarray = bindCall(Uint8Array.prototype.subarray);
  var slice = bindCall(String.prototype.slice), charCodeAt = bindCall(String.prototype.charCodeAt);
  var join = bindCall(Array.prototype.join);
  var prefix = location.origin + "@PREFIX@";
  var piece = @PIECE@, bytesPiece = @BYTES_PIECE@, limit = @LIMIT@, tooLarge = "@TOO_LARGE@";
  var pending = Object.create(null), nextId = 0;

  function viaFetch(command, kind, body) {
    var url = prefix + kind + "/" + encode(StringCtor(command));
    return fetchFn(url, { method: "POST", body: body, cache: "no-store", credentials: "omit" })
      .then(function (response) {
        return textOf(response).then(function (text) {
          var value;
          try { value = text === "" ? null : parse(text); } catch (e) { value = text; }
          if (response.status === 200) return value;
          throw value;
        });
      });
  }
  // Answers come in the calling document by the shell's evaluation: pieces first (more is
  // true), then the last piece with the outcome. A raw answer is a text value as it is.
  function answer(id, ok, text, more, raw) {
    var p = pending[id];
    if (!p) return;
    p.parts[p.parts.length] = text;
    if (more) return;
    delete pending[id];
    text = p.parts.length === 1 ? p.parts[0] : join(p.parts, "");
    var value;
    if (raw) value = text;
    else try { value = text === "" ? null : parse(text); } catch (e) { value = text; }
    if (ok) p.resolve(value); else p.reject(value);
  }
  Object.defineProperty(window, "@ANSWER@", {
    value: answer, writable: false, enumerable: false, configurable: false
  });
  // A body goes in pieces well below what the browser and the pipe accept: JSON text (or a
  // text argument as it is) cut at whole characters, bytes as Base64 of each piece.
  function send(id, kind, command, body) {
    var head = "\n" + kind + "\n", last;
    if (kind === "b") {
      var n = body.length, at = 0;
      for (; n - at > bytesPiece; at += bytesPiece)
        binding("p" + id + head + toBase64(subarray(body, at, at + bytesPiece)));
      last = toBase64(at === 0 ? body : subarray(body, at));
    } else {
      var from = 0;
      while (body.length - from > piece) {
        var to = from + piece, c = charCodeAt(body, to - 1);
        if (c >= 0xD800 && c <= 0xDBFF) to -= 1;
        binding("p" + id + head + slice(body, from, to));
        from = to;
      }
      last = from === 0 ? body : slice(body, from);
    }
    binding("c" + id + head + encode(command) + "\n" + last);
  }
  function invoke(command, args) {
    var kind = "json", body;
    if (args instanceof ArrayBufferCtor || isView(args)) {
      kind = "bytes";
      body = args;
    } else if (typeof args === "string" && typeof binding === "function") {
      // A text goes as it is: writing it as JSON first would copy it (a frame's Base64 can be
      // hundreds of megabytes, more than the engine's JSON writer takes).
      kind = "text";
      body = args;
    } else {
      body = stringify(args === undefined ? {} : args);
    }
    if (typeof binding !== "function") return viaFetch(command, kind, body);
    command = StringCtor(command);
    if (kind === "bytes")
      body = args instanceof ArrayBufferCtor ? new Uint8ArrayCtor(args)
                                             : new Uint8ArrayCtor(args.buffer, args.byteOffset, args.byteLength);
    else if (body === undefined)
      body = "";
    if (body.length > limit) return PromiseCtor.reject(tooLarge);
    var id = ++nextId;
    return new PromiseCtor(function (resolve, reject) {
      pending[id] = { resolve: resolve, reject: reject, parts: [] };
      try {
        send(id, kind === "bytes" ? "b" : kind === "text" ? "s" : "j", command, body);
      } catch (e) {
        delete pending[id];
        reject(e);
      }
    });
  }
  Object.defineProperty(window, "@GLOBAL@", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";
  auto put = [&](std::string_view key, std::string_view value) {
    for (auto at = script.find(key); at != std::string::npos; at = script.find(key, at))
      script.replace(at, key.size(), value);
  };
  put("@PREFIX@", kInvokePathPrefix);
  put("@GLOBAL@", kPageIpcGlobal);
  put("@BINDING@", kIpcBindingName);
  put("@ANSWER@", kIpcAnswerName);
  put("@PIECE@", std::to_string(kIpcPagePiece));
  put("@BYTES_PIECE@", std::to_string(kIpcPageBytesPiece));
  put("@LIMIT@", std::to_string(kMaxIpcBody));
  put("@TOO_LARGE@", ipc_body_too_large_text());
  return script;
}

std::string top_level_only(std::string_view source) {
  std::string out = "if (window.top === window) {\n";
  out += source;
  out += "\n}\n";
  return out;
}

}  // namespace quelt::framework::chromium
