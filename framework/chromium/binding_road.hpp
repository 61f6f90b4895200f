// The invoke channel's DevTools binding road: the page's call arrives as a binding event of the
// window's session and the answer goes back by a function call in the calling document, so a
// call never passes the network service. Who called is taken from the session and from the
// execution context that the browser names in the event; only the default context of the
// window's top-level frame may call.
//
// Wire form (page -> shell, the binding's payload text):
//   "c<id>\n<kind>\n<command, URI-encoded>\n<data>"  a call, or the last piece of its body
//   "p<id>\n<kind>\n<data>"                          an earlier piece of the body of call <id>
// where kind is "j" (data is JSON text), "s" (the arguments are one text, sent as it is, so the
// page never has to write a JSON copy of a text of hundreds of megabytes) or "b" (data is the
// Base64 of a piece of bytes). A kind followed by "+" says that the page can take a large
// answer from the bulk road (bulk_road.hpp). Window `main`'s page also sends:
//   "u<id>\n<kind>\n<command, URI-encoded>\n<length>"  a call whose body comes by the bulk
//                                                     road; <length> is the body's length in
//                                                     bytes (a text's in UTF-8); kind "t" is a
//                                                     text that comes as the bytes its
//                                                     canonical Base64 stands for
//   "r<id>\n<ok><raw>\n<bulk id>"                      an answer offered on the bulk road that
//                                                     the page could not take: send it here
//   "f<id>\n<kind>\n<command, URI-encoded>\n<bulk id>\n<data>"
//                                                     as "c", for a call whose body was to come
//                                                     by the bulk road under <bulk id> and whose
//                                                     socket closed before the shell named the id
//                                                     back; the shell takes this body only when
//                                                     that one did not arrive, so the call runs
//                                                     once
// Shell -> page: __queltIpcAnswer(id, ok, text, more, raw) evaluated in the calling document,
// the answer's JSON text in pieces; an answer that is one JSON string without escapes (a byte
// reply's Base64, for one) is sent as the string's content with raw true, so the page takes the
// text as it is instead of parsing it. The text goes as a string literal of an evaluation, not
// as an argument of a function call: the engine passes a call's argument through several
// conversions before compiling it, and a 4 MiB answer cost the page's process about 90 ms that
// way against about 35 ms as evaluations. An evaluation of the DevTools session is not subject
// to the page's content-security policy (a policy without eval does not refuse it).
// For a "u" call the shell evaluates __queltIpcBulk(id, bulk id) (null: send the body here);
// a large answer to a page that can take it is offered on the bulk road and announced by
// __queltIpcTake(id, ok, bulk id, raw).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/ipc_body.hpp"

namespace quelt::framework::chromium {

inline constexpr const char *kIpcBindingName = "__queltIpcBinding";
inline constexpr const char *kIpcAnswerName = "__queltIpcAnswer";
inline constexpr const char *kIpcBulkName = "__queltIpcBulk";
inline constexpr const char *kIpcTakeName = "__queltIpcTake";
// Piece sizes: characters of JSON text or bytes sent by the page in one binding call (bytes
// become 256 KiB of Base64), and bytes of answer text sent by the shell in one evaluation. The
// browser handles a message in time that grows faster than its size: a body of megabytes moves
// two to three times faster in pieces than whole, and stays far below the 100 MiB the browser
// takes in one message and the pipe reader's limit. Answers go in smaller pieces: the engine
// compiles each evaluation's text, and 64 KiB pieces keep the browser, the page's process and
// the shell busy side by side (4 MiB went at about 60 MiB/s, 53 to 55 in 16, 32 or 128 KiB).
inline constexpr std::size_t kIpcPagePiece = 256u << 10;
inline constexpr std::size_t kIpcPageBytesPiece = 192u << 10;
inline constexpr std::size_t kIpcShellPiece = 64u << 10;
// Largest body of one call either way: kMaxIpcBody (base/ipc_body.hpp).

// "IPC body too large: the limit is 1024 MiB".
std::string ipc_body_too_large_text();

// One binding payload, read.
struct BindingMessage {
  char type = 'c';           // 'c', 'p', 'u' or 'r' ("f" reads as 'c' with `replaces`)
  bool last = false;         // "c" or "u": the call itself (its last piece)
  bool bulk_answer = false;  // the page can take a large answer from the bulk road
  std::uint64_t id = 0;      // the page's call number
  char kind = 'j';           // 'j', 's', 'b' or ('u' only) 't'
  bool bytes() const { return kind == 'b'; }
  std::string command;           // "c" and "u" only, decoded
  std::string_view data;         // "u": the length; "r": the bulk id
  std::string_view replaces;     // "f": the bulk id whose body this one is sent instead of
  bool ok = false, raw = false;  // "r": the answer's outcome and form
};
std::optional<BindingMessage> read_binding_message(std::string_view payload);

// The content of `json` when it is one JSON string literal without escapes (no character in it
// needs reading), else nothing.
std::optional<std::string_view> unescaped_json_string(std::string_view json);

// The evaluation that hands one piece of an answer to the calling document.
std::string answer_expression(std::uint64_t id, bool ok, std::string_view piece, bool more,
                              bool raw);

// Where a piece of answer text may end: at most `max` bytes from `from`, never inside a UTF-8
// sequence.
std::size_t answer_piece_end(std::string_view text, std::size_t from, std::size_t max);

}  // namespace quelt::framework::chromium
