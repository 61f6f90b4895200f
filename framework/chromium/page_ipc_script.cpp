/*
 * Builds the script that gives a top-level document its invoke function, and a wrapper that keeps
 * other scripts out of frames. The script is one literal whose @...@ markers are filled with the
 * backend's names, sizes and bulk road details. In the page, a call without the binding becomes a
 * fetch; with it, the call gets an id and an entry in pending, and its body goes up in binding
 * messages or on a WebSocket. The shell's answer for that id, whole or in pieces, then settles the
 * promise and removes the entry.
 */
#include "framework/chromium/page_ipc_script.hpp"

#include "framework/chromium/binding_road.hpp"
#include "framework/chromium/bulk_road.hpp"
#include "framework/chromium/request_routing.hpp"
#include "framework/invoke.hpp"

namespace quelt::framework::chromium {

// invoke writes the pending entry before it sends anything, so that an answer finds it, and
// removes it again if sending throws. A body below the bulk threshold goes through send at once; a
// larger one is only announced, and waits in asks until the shell calls bulkGo. While put sends a
// Base64 text, it checks each piece against the length its bytes would have when written again: 2
// bytes give ((2 + 2) / 3 | 0) * 4 = 4 characters. A mismatch sends "!" and moves the body to the
// binding road.
std::string page_ipc_script(const BulkRoad *bulk) {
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
  var textPiece = 4 << 20, piece = @PIECE@, bytesPiece = @BYTES_PIECE@, limit = @LIMIT@, tooLarge = "@TOO_LARGE@";
  var pending = Object.create(null), nextId = 0;
  // The bulk road (window main only): its address and secret live in this closure alone; no
  // function that a page can reach holds them in its text.
  var socketUrl = "@BULK_SOCKET@", bulkKey = "@BULK_KEY@", bulkFrom = @BULK_FROM@;
  var bulkOk = socketUrl !== "", asks = Object.create(null), ObjectCreate = Object.create;
  var SocketCtor = WebSocket, socketSend = bindCall(WebSocket.prototype.send);
  var socketState = bindCall(Object.getOwnPropertyDescriptor(WebSocket.prototype, "readyState").get);
  var dataOf = bindCall(Object.getOwnPropertyDescriptor(MessageEvent.prototype, "data").get);
  var listen = bindCall(EventTarget.prototype.addEventListener);
  var setBinaryType = bindCall(Object.getOwnPropertyDescriptor(WebSocket.prototype, "binaryType").set);
  var decoder = new TextDecoder(), decodeText = bindCall(TextDecoder.prototype.decode);
  var encoder = new TextEncoder(), encodeText = bindCall(TextEncoder.prototype.encode);
  var fromBase64 = typeof Uint8Array.fromBase64 === "function" ? Uint8Array.fromBase64.bind(Uint8Array) : null;
  var strict = ObjectCreate(null);
  strict.lastChunkHandling = "strict";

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
    delete asks[id];  // refused before its body was asked for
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
  function fail(id, e) {
    var p = pending[id];
    if (!p) return;
    delete pending[id];
    p.reject(e);
  }
  // Bodies and large answers go on one WebSocket of the page (opened when first needed, again
  // after the shell closed an idle one). A body: a text message with its bulk id, then a binary
  // message with its bytes; the shell names the id back once it has arrived. An answer: a text
  // message "?" and its bulk id; the shell sends the text (or the bytes of a Base64 text) as a
  // binary message, in the order asked. What is not done when the socket closes goes by the binding road; a socket that
  // never opened (a content-security policy, no listener) keeps the page on the binding road.
  var socket = null;
  function openSocket() {
    var c = ObjectCreate(null), ended = false;
    c.s = new SocketCtor(socketUrl, "@BULK_PROTOCOL@" + bulkKey);
    setBinaryType(c.s, "arraybuffer");
    c.open = false;
    c.waiting = [];
    c.unacknowledged = ObjectCreate(null);
    c.takes = [];
    c.taken = 0;
    listen(c.s, "open", function () {
      c.open = true;
      var w = c.waiting;
      c.waiting = [];
      for (var i = 0; i < w.length; i++) put(c, w[i]);
    });
    listen(c.s, "message", function (e) {
      var data = dataOf(e);
      if (typeof data === "string") return void delete c.unacknowledged[data];
      var take = c.takes[c.taken];
      if (!take) return;
      c.takes[c.taken++] = undefined;
      take.done(data);
    });
    // A socket that the page's policy refuses is closed at once and may tell only "error".
    function end() {
      if (ended) return;
      ended = true;
      if (socket === c) socket = null;
      if (!c.open) bulkOk = false;
      var lost = c.unacknowledged, w = c.waiting, takes = c.takes, i;
      c.unacknowledged = ObjectCreate(null);
      c.waiting = [];
      c.takes = [];
      for (var token in lost) lost[token]();
      for (i = c.taken; i < takes.length; i++) takes[i].fail();
      for (i = 0; i < w.length; i++) w[i].fail();
    }
    listen(c.s, "close", end);
    listen(c.s, "error", end);
    if (socketState(c.s) === 3) {
      ended = true;
      throw new Error("the bulk road is out of reach");
    }
    return c;
  }
  function put(c, up) {
    if (up.done) {
      c.takes[c.takes.length] = up;
      return socketSend(c.s, "?" + up.token);
    }
    c.unacknowledged[up.token] = up.fail;
    socketSend(c.s, up.token);
    if (up.text === undefined) return socketSend(c.s, up.bytes);
    // A Base64 text goes as its bytes, piece by piece: the browser sends one while the next is
    // decoded, and the shell writes each back as text as it arrives. Each piece must be written
    // as the shell will write it again (whole groups of three bytes but in the last, padding
    // only at the end); at the first that is not, the body goes by the binding road.
    var text = up.text, n = text.length;
    for (var at = 0; at < n; at += textPiece) {
      var part = slice(text, at, at + textPiece), raw = null;
      try { raw = fromBase64(part, strict); } catch (e) {}
      if (raw === null || part.length !== ((raw.length + 2) / 3 | 0) * 4 ||
          (at + textPiece < n && raw.length % 3 !== 0)) {
        socketSend(c.s, "!");
        delete c.unacknowledged[up.token];
        return up.fail();
      }
      socketSend(c.s, raw);
    }
  }
  function onSocket(up) {
    try {
      if (socket === null) socket = openSocket();
      if (socket.open) put(socket, up); else socket.waiting[socket.waiting.length] = up;
    } catch (e) {
      bulkOk = false;
      up.fail();
    }
  }
  // The shell's word on a call whose body was to come by the bulk road: an id, and the body
  // goes to the listener; or null, or a listener that cannot be reached, and the body comes by
  // the binding road after all.
  function bulkGo(id, token) {
    var ask = asks[id];
    if (!ask) return;
    delete asks[id];
    // Sent again on the binding road, the body names the bulk id it stands in for: the shell
    // takes it only if the body did not arrive on the socket, so the call never runs twice.
    function byBinding() {
      if (!pending[id]) return;  // answered already
      try { send(id, ask.kind, ask.command, ask.body, token); } catch (e) { fail(id, e); }
    }
    if (token === null) return byBinding();
    var up = ObjectCreate(null);
    up.token = token;
    if (ask.bytes === null) up.text = ask.body; else up.bytes = ask.bytes;
    up.fail = byBinding;
    onSocket(up);
  }
  // What goes up for a body: its bytes (or null for a Base64 text), its kind and its length in
  // bytes. A text that looks like Base64 goes as the bytes it stands for ("t": a quarter
  // shorter, and decoding it is several times faster than the UTF-8 conversion of the text);
  // other texts and JSON go as UTF-8, bytes as a copy (the caller may reuse its buffer before
  // the socket sends).
  function upload(kind, body) {
    if (kind === "b") return [new Uint8ArrayCtor(body), "b", body.length];
    var n = body.length;
    if (kind === "s" && n % 4 === 0) {
      try {
        fromBase64(slice(body, 0, 4096), strict);
        var pads = charCodeAt(body, n - 1) !== 61 ? 0 : charCodeAt(body, n - 2) === 61 ? 2 : 1;
        return [null, "t", n / 4 * 3 - pads];
      } catch (e) {}
    }
    var bytes = encodeText(encoder, body);
    return [bytes, kind, bytes.length];
  }
  // The Base64 text of bytes; where the engine has no toBase64, in pieces of whole groups of
  // three bytes, so that the pieces' texts make the text of the whole.
  var nativeBase64 = typeof Uint8Array.prototype.toBase64 === "function";
  var btoaFn = window.btoa.bind(window), fromCharCode = String.fromCharCode;
  var applyFn = bindCall(Function.prototype.apply);
  function base64Of(bytes) {
    if (nativeBase64) return toBase64(bytes);
    var parts = [], n = bytes.length;
    for (var at = 0; at < n; at += 0x6000)
      parts[parts.length] = btoaFn(applyFn(fromCharCode, null, subarray(bytes, at, at + 0x6000)));
    return join(parts, "");
  }
  // A large answer waits on the bulk road; when it cannot be taken there, the shell is asked
  // to send it on the binding road. The socket brings the answer's text, or (`bytes`) the
  // bytes whose Base64 text the answer is.
  function bulkTake(id, ok, token, raw, bytes) {
    if (!pending[id]) return;
    var take = ObjectCreate(null);
    take.token = token;
    take.done = function (data) {
      var text = bytes ? base64Of(new Uint8ArrayCtor(data)) : decodeText(decoder, data);
      answer(id, ok, text, false, raw);
    };
    take.fail = function () {
      binding("r" + id + "\n" + (ok ? "1" : "0") + (raw ? "1" : "0") + "\n" + token);
    };
    onSocket(take);
  }
  if (bulkOk) {
    Object.defineProperty(window, "@BULK@", {
      value: bulkGo, writable: false, enumerable: false, configurable: false
    });
    Object.defineProperty(window, "@TAKE@", {
      value: bulkTake, writable: false, enumerable: false, configurable: false
    });
  }
  // A body goes in pieces well below what the browser and the pipe accept: JSON text (or a
  // text argument as it is) cut at whole characters, bytes as Base64 of each piece. `replaces`:
  // the bulk id of the body this one is sent instead of.
  function send(id, kind, command, body, replaces) {
    var head = "\n" + kind + (bulkOk ? "+" : "") + "\n", last;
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
    var call = replaces ? "f" + id + head + encode(command) + "\n" + replaces + "\n"
                        : "c" + id + head + encode(command) + "\n";
    binding(call + last);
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
        var k = kind === "bytes" ? "b" : kind === "text" ? "s" : "j";
        if (bulkOk && body.length >= bulkFrom) {
          var up = upload(k, body);
          asks[id] = { kind: k, command: command, body: body, bytes: up[0] };
          binding("u" + id + "\n" + up[1] + "+\n" + encode(command) + "\n" + up[2]);
        } else {
          send(id, k, command, body);
        }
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
  // Replaces every occurrence, as @BINDING@ stands twice in the script: once to take the function,
  // once to delete it. The @ at both ends keeps similar keys apart: @PIECE@ does not match inside
  // @BYTES_PIECE@. A new marker in the script needs its own line below.
  auto put = [&](std::string_view key, std::string_view value) {
    // The search resumes at the start of the value just written, so a value must not contain its
    // own key, or the loop would not end.
    for (auto at = script.find(key); at != std::string::npos; at = script.find(key, at))
      script.replace(at, key.size(), value);
  };
  // viaFetch adds the kind and the encoded command to this. Since route_request tests the same
  // constant, a call of "a b" with JSON arguments posts to /__quelt_ipc__/json/a%20b and comes out
  // there as Route::Invoke with the command decoded.
  put("@PREFIX@", kInvokePathPrefix);
  // The property can be neither rewritten nor redefined and its object is frozen, so page code
  // cannot put another invoke in its place.
  put("@GLOBAL@", kPageIpcGlobal);
  // Messages to the binding begin with a letter and the call id: "p" is a piece with more to
  // follow, "c" the last piece, which makes the call, "f" the same for a body sent instead of a
  // bulk one, "u" the announcement of a bulk body, and "r" a request to send a large answer by the
  // binding road. The command name travels only in "c", "f" and "u".
  put("@BINDING@", kIpcBindingName);
  // Pieces gather in the entry's parts and are parsed once, after the last: "[1," with more set
  // and then "2]" give [1,2]. The entry is deleted before the promise settles, so a repeated
  // answer for the same id does nothing. Text that is not JSON is passed on as a string.
  put("@ANSWER@", kIpcAnswerName);
  // Counted in UTF-16 units. When a cut would fall between the halves of a surrogate pair, it
  // moves back by one: with a piece of 4 and a pair at indexes 3 and 4, the first piece ends after
  // index 2. The size must be above 1, or such a cut would not advance.
  put("@PIECE@", std::to_string(kIpcPagePiece));
  // Every piece is encoded to Base64 by itself, so each may end in padding. The loop stops while
  // there is still something left for the closing message: 10 bytes with a piece of 4 go as 4 and
  // 4 in "p" messages and 2 in the call.
  put("@BYTES_PIECE@", std::to_string(kIpcPageBytesPiece));
  // Tested before an id is taken, so a body over the limit rejects at once and leaves no entry
  // behind; a body of exactly this length passes.
  put("@LIMIT@", std::to_string(kMaxIpcBody));
  // Lands unescaped between double quotes in the script, so it must hold no quote, backslash or
  // line break. The page receives it as a plain string, without the parsing that answers go
  // through.
  put("@TOO_LARGE@", ipc_body_too_large_text());
  // bulkGo drops the waiting entry first, so a second word for the same id has no effect. If the
  // socket fails before the shell has named the token back, the body is sent again in an "f"
  // message with that token, unless the call has been answered meanwhile.
  put("@BULK@", kIpcBulkName);
  // Answers on the socket carry no id and are matched by position, so put adds each take to the
  // list before it sends the request. The data then ends in answer, as if it had come by the
  // binding; a failed take sends the "r" message.
  put("@TAKE@", kIpcTakeName);
  // Without `bulk`, bulkOk starts false: the two bulk functions are not defined and bodies of any
  // size go through send. With it, the socket opens on first use. One that closes after it opened
  // is replaced at the next use; one that never opened turns bulkOk off for the rest of the
  // document's life.
  put("@BULK_SOCKET@",
      bulk ? "ws://127.0.0.1:" + std::to_string(bulk->port()) + "/socket" : std::string());
  // openSocket offers the prefix and this key together as the WebSocket subprotocol, because the
  // constructor takes no custom headers. Both must therefore consist of characters that a
  // subprotocol name allows; otherwise the constructor throws and onSocket falls back to the
  // binding road.
  put("@BULK_KEY@", bulk ? bulk->secret() : std::string());
  // Compared with body.length before any encoding, while the "u" message announces the length in
  // bytes that upload works out: the Base64 text "QUI=" counts as 4 here and is announced as 4 / 4
  // * 3 - 1 = 2.
  put("@BULK_FROM@", std::to_string(kBulkThreshold));
  put("@BULK_PROTOCOL@", kBulkProtocolPrefix);
  return script;
}

// The source ends up inside a block, so its let, const and class declarations are not visible to
// other scripts, and a "use strict" at its top no longer acts as a directive.
std::string top_level_only(std::string_view source) {
  std::string out = "if (window.top === window) {\n";
  out += source;
  // The line break before the brace matters: without it, a source that ends in a // comment would
  // swallow the brace.
  out += "\n}\n";
  return out;
}

}  // namespace quelt::framework::chromium
