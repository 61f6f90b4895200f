#include "framework/chromium/binding_road.hpp"

#include <charconv>

#include "base/bytes.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/utf8_valid.hpp"
#include "framework/chromium/bulk_road.hpp"
#include "framework/chromium/devtools_wire.hpp"
#include "framework/chromium/engine.hpp"
#include "framework/chromium/request_routing.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;
constexpr const char *kTarget = kLogTarget;
// A bulk id is 32 hex digits; a longer one is no id.
constexpr std::size_t kMaxBulkIdText = 64;
// Calls whose body is awaited on the bulk road, at most; past it bodies take the binding road.
constexpr std::size_t kMaxAwaitedBodies = 64;

std::string context_origin(const json &context) {
  std::string origin = string_at(context, "origin");
  return origin.empty() || origin == "://" ? std::string("null") : origin;
}

}  // namespace

std::string ipc_body_too_large_text() {
  return "IPC body too large: the limit is " + std::to_string(kMaxIpcBody >> 20) + " MiB";
}

std::optional<BindingMessage> read_binding_message(std::string_view payload) {
  if (payload.empty() || std::string_view("cpurf").find(payload[0]) == std::string_view::npos)
    return std::nullopt;
  BindingMessage message;
  const bool replacing = payload[0] == 'f';
  message.type = replacing ? 'c' : payload[0];
  message.last = message.type == 'c' || message.type == 'u';
  auto line = [&payload](std::string_view &out) {
    auto nl = payload.find('\n');
    if (nl == std::string_view::npos) return false;
    out = payload.substr(0, nl);
    payload.remove_prefix(nl + 1);
    return true;
  };
  std::string_view id, kind, command;
  payload.remove_prefix(1);
  if (!line(id) || !line(kind) || (message.last && !line(command))) return std::nullopt;
  if (replacing && (!line(message.replaces) || message.replaces.empty() ||
                    message.replaces.size() > kMaxBulkIdText))
    return std::nullopt;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), message.id);
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  if (message.type == 'r') {
    if (kind.size() != 2 || (kind[0] != '0' && kind[0] != '1') ||
        (kind[1] != '0' && kind[1] != '1'))
      return std::nullopt;
    message.ok = kind[0] == '1';
    message.raw = kind[1] == '1';
    message.data = payload;
    return message;
  }
  if (kind.size() == 2 && kind[1] == '+') {
    message.bulk_answer = true;
    kind.remove_suffix(1);
  }
  // "t" (a text sent as the bytes its canonical Base64 stands for) comes by the bulk road only.
  if (kind != "j" && kind != "s" && kind != "b" && (kind != "t" || message.type != 'u'))
    return std::nullopt;
  message.kind = kind[0];
  if (message.last) {
    auto decoded = percent_decode(command);
    if (!decoded || decoded->empty()) return std::nullopt;
    message.command = std::move(*decoded);
  }
  message.data = payload;
  return message;
}

std::optional<std::string_view> unescaped_json_string(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
  // Two searches for one character each run at memory speed; one search for either does not.
  const std::string_view inner = json.substr(1, json.size() - 2);
  if (inner.find('"') != std::string_view::npos || inner.find('\\') != std::string_view::npos)
    return std::nullopt;
  return inner;
}

std::string answer_expression(std::uint64_t id, bool ok, std::string_view piece, bool more,
                              bool raw) {
  std::string out;
  out.reserve(piece.size() + 64);
  out += kIpcAnswerName;
  out += '(';
  out += std::to_string(id);
  out += ok ? ",true," : ",false,";
  // A JSON string is a JavaScript string literal.
  append_json_string(out, piece);
  out += more ? ",true," : ",false,";
  out += raw ? "true)" : "false)";
  return out;
}

std::size_t answer_piece_end(std::string_view text, std::size_t from, std::size_t max) {
  if (text.size() - from <= max) return text.size();
  std::size_t end = from + max;
  // Back off continuation bytes so that a UTF-8 sequence is never cut.
  while (end > from + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

void ChromiumEngine::on_context_event(const DevToolsEvent &event) {
  const json &p = event.params;
  if (event.method == "Runtime.executionContextCreated") {
    const json &context = object_at(p, "context");
    const json &aux = object_at(context, "auxData");
    auto id = context.find("id");
    if (id == context.end() || !id->is_number_integer()) return;
    sessions_.context_created(
        event.session_id, id->get<std::int64_t>(),
        {string_at(aux, "frameId"), context_origin(context), aux.value("isDefault", false)});
    return;
  }
  auto forget = [&](std::optional<std::int64_t> only) {
    sessions_.contexts_destroyed(event.session_id, only);
    // The bodies are the event thread's own: no lock.
    auto of_context = [&](const auto &entry) {
      return std::get<0>(entry.first) == event.session_id &&
             (!only || std::get<1>(entry.first) == *only);
    };
    std::erase_if(pending_bodies, of_context);
    std::erase_if(awaited_bodies, of_context);
  };
  if (event.method == "Runtime.executionContextDestroyed") {
    auto id = p.find("executionContextId");
    if (id != p.end() && id->is_number_integer()) forget(id->get<std::int64_t>());
  } else if (event.method == "Runtime.executionContextsCleared") {
    forget(std::nullopt);
  }
}

// The refusal of arguments that did not read as JSON, with the reader's own fault.
static std::string not_json_text(std::string_view text) {
  auto reread = json_invoke_arguments(text);
  return reread.ok() ? std::string("IPC arguments are not JSON") : reread.error();
}

void ChromiumEngine::on_binding_called(const DevToolsEvent &event) {
  const json &p = event.params;
  if (string_at(p, "name") != kIpcBindingName) return;
  auto info = session_info(event.session_id);
  if (!info || !info->window) return;
  auto window = info->window;
  const std::int64_t context_id = p.value("executionContextId", std::int64_t{0});
  const std::optional<ContextInfo> context = sessions_.context(event.session_id, context_id);
  // Only the window's own top-level document calls: a frame (of any origin) that reached the
  // binding gets nothing, and nothing it sends is taken for another document's call.
  if (info->kind != SessionInfo::Window || !context || !context->is_default ||
      context->frame_id != window->target_id) {
    QLOG_WARN(kTarget, "refused an IPC call in window {} from a document that is not the window's",
              window->label);
    return;
  }
  auto payload = p.find("payload");
  if (payload == p.end() || !payload->is_string()) return;
  auto message = read_binding_message(payload->get_ref<const std::string &>());
  if (!message) {
    QLOG_WARN(kTarget, "unreadable IPC call in window {}", window->label);
    return;
  }
  const std::string &session = event.session_id;
  // Only window `main`'s top-level document holds the bulk road's secret.
  const bool bulk_window = bulk && window->label == kBulkWindow;
  std::optional<BulkReplyTo> bulk_to;
  if (bulk_window && message->bulk_answer) bulk_to = BulkReplyTo{window->label, context->origin};
  auto reject = [&](const std::string &text) {
    answer_binding(session, context_id, message->id, {false, json(text).dump()}, {});
  };

  if (message->type == 'r') {
    // The page could not take an answer from the bulk road: it comes here instead.
    auto text =
        bulk_window ? bulk->withdraw(window->label, std::string(message->data)) : std::nullopt;
    if (!text) return reject("the answer of this call is no longer held");
    return answer_pieces(session, context_id, message->id, message->ok, *text, message->raw);
  }

  // Pieces gather until the call itself arrives; a body over the limit is refused whole.
  const auto key = std::make_tuple(session, context_id, message->id);
  auto gathering = pending_bodies.find(key);
  if (message->type == 'p' || (message->type == 'c' && gathering != pending_bodies.end())) {
    if (gathering == pending_bodies.end()) {
      gathering = pending_bodies.emplace(key, PendingBody{}).first;
      gathering->second.kind = message->kind;
    }
    PendingBody &body = gathering->second;
    if (body.kind != message->kind) body.refusal = "unreadable IPC body";
    if (body.refusal.empty()) {
      if (body.kind == 'b') {
        if (!base64_decode_append(message->data, body.data).ok())
          body.refusal = "unreadable IPC body";
      } else {
        body.text.append(message->data);
      }
      if (body.data.size() > kMaxIpcBody || body.text.size() > kMaxIpcBody)
        body.refusal = ipc_body_too_large_text();
    }
    if (!body.refusal.empty()) {
      body.data = Bytes();
      body.text = std::string();
    }
    if (!message->last) return;
  }
  if (!message->replaces.empty()) {
    // A body sent again on the binding road runs the call only when the one on the bulk road
    // has not arrived (and from now on never will); otherwise the call runs, or ran, with that
    // one and answers as any other.
    bool replaced = false;
    auto awaited = awaited_bodies.find(key);
    if (awaited != awaited_bodies.end() && awaited->second.token == message->replaces) {
      auto expected = BodyFate::kAwaited;
      replaced = awaited->second.fate->compare_exchange_strong(expected, BodyFate::kReplaced);
      awaited_bodies.erase(awaited);
    }
    if (!replaced) {
      if (gathering != pending_bodies.end()) pending_bodies.erase(gathering);
      return;
    }
  }

  InvokeCall call;
  call.command = message->command;
  call.window_label = window->label;
  call.webview_label = window->label;
  // A same-origin post would carry the document's origin; the browser's context names it.
  call.origin_header = context->origin;
  call.frame_origin = context->origin;
  {
    auto page = window->page.lock();
    if (!page->current_url.empty()) call.current_url = page->current_url;
  }

  if (message->type == 'u') {
    // The body comes by the bulk road under an id for this call alone; without one (no road,
    // too many pending) the page sends it here.
    std::size_t length = 0;
    auto [end, ec] =
        std::from_chars(message->data.data(), message->data.data() + message->data.size(), length);
    if (ec != std::errc() || end != message->data.data() + message->data.size())
      return reject("unreadable IPC body");
    // A text sent as the bytes of its Base64 is bounded by the text's length.
    const std::size_t text_length = message->kind == 't' ? (length + 2) / 3 * 4 : length;
    if (length > kMaxIpcBody || text_length > kMaxIpcBody) return reject(ipc_body_too_large_text());
    Result<std::string> token = make_error("no bulk road");
    // Only the fates not yet decided are kept: a body sent again for a call that is not here
    // arrived on the bulk road.
    std::erase_if(awaited_bodies,
                  [](const auto &a) { return a.second.fate->load() != BodyFate::kAwaited; });
    auto fate = std::make_shared<std::atomic<BodyFate>>(BodyFate::kAwaited);
    if (bulk_window && awaited_bodies.size() < kMaxAwaitedBodies) {
      std::weak_ptr<ChromiumEngine> weak = weak_from_this();
      token = bulk->expect_body(
          window->label, context->origin, length,
          [weak, fate, call, kind = message->kind, session, context_id, id = message->id,
           bulk_to](Bytes body) mutable {
            auto expected = BodyFate::kAwaited;
            if (!fate->compare_exchange_strong(expected, BodyFate::kArrived)) return;
            auto self = weak.lock();
            if (!self) return;
            std::string refusal;
            if (kind == 'b') {
              call.body = std::move(body);
            } else if (kind == 't') {
              call.body = Base64TextBody{std::move(body)};
            } else {
              std::string text(body.begin(), body.end());
              body = Bytes();
              if (kind == 's') {
                if (is_valid_utf8(text))
                  call.body = nlohmann::ordered_json(std::move(text));
                else
                  refusal = "unreadable IPC body";
              } else if (auto args = parse_ordered(text); !args.is_discarded()) {
                call.body = std::move(args);
              } else {
                refusal = not_json_text(text);
              }
            }
            if (!refusal.empty())
              return self->answer_binding(session, context_id, id, {false, json(refusal).dump()},
                                          {});
            self->deliver(std::move(call), session, context_id, id, std::move(bulk_to));
          },
          message->kind == 't');
      if (token.ok()) awaited_bodies.insert_or_assign(key, AwaitedBody{*token, fate});
    }
    std::string expression = kIpcBulkName;
    expression += '(' + std::to_string(message->id) + ',';
    if (token.ok())
      append_json_string(expression, *token);
    else
      expression += "null";
    expression += ')';
    return evaluate_in(session, context_id, expression, log_failure("handing out a bulk id"));
  }

  if (gathering != pending_bodies.end()) {
    PendingBody body = std::move(gathering->second);
    pending_bodies.erase(gathering);
    if (!body.refusal.empty()) return reject(body.refusal);
    if (body.kind == 'b') {
      call.body = std::move(body.data);
    } else if (body.kind == 's') {
      call.body = nlohmann::ordered_json(std::move(body.text));
    } else {
      auto args = parse_ordered(body.text);
      if (args.is_discarded()) return reject(not_json_text(body.text));
      call.body = std::move(args);
    }
  } else if (message->bytes()) {
    Bytes bytes;
    if (!base64_decode_append(message->data, bytes).ok()) return reject("unreadable IPC body");
    call.body = std::move(bytes);
  } else if (message->kind == 's') {
    call.body = nlohmann::ordered_json(std::string(message->data));
  } else {
    auto args = parse_ordered(message->data);
    if (args.is_discarded()) return reject(not_json_text(message->data));
    call.body = std::move(args);
  }
  deliver(std::move(call), session, context_id, message->id, std::move(bulk_to));
}

void ChromiumEngine::deliver(InvokeCall call, const std::string &session, std::int64_t context,
                             std::uint64_t id, std::optional<BulkReplyTo> bulk_to) {
  std::weak_ptr<ChromiumEngine> weak = weak_from_this();
  call.responder = InvokeResponder(
      [weak, session, context, id, bulk_to](InvokeAnswer answer) {
        if (auto self = weak.lock())
          self->answer_binding(session, context, id, std::move(answer), bulk_to);
      },
      [weak, session, context, id, bulk_to](Bytes bytes) {
        if (auto self = weak.lock())
          self->answer_bytes(session, context, id, std::move(bytes), bulk_to);
      });
  post([this, self = shared_from_this(), call = std::move(call)]() mutable {
    if (BackendHost *h = host.load()) h->deliver_invoke(std::move(call));
  });
}

void ChromiumEngine::evaluate_in(const std::string &session, std::int64_t context,
                                 std::string_view expression, ReplyCallback on_reply) {
  auto p = pipe();
  if (!p) return;
  std::string params;
  params.reserve(expression.size() + 64);
  params += "{\"expression\":";
  append_json_string(params, expression);
  params += ",\"contextId\":";
  params += std::to_string(context);
  params += '}';
  // Nobody waits: a document that has gone since the call simply gets no answer.
  p->send_text("Runtime.evaluate", std::move(params), session, std::move(on_reply));
}

void ChromiumEngine::answer_binding(const std::string &session, std::int64_t context,
                                    std::uint64_t id, InvokeAnswer answer,
                                    const std::optional<BulkReplyTo> &bulk_to) {
  auto raw = unescaped_json_string(answer.json);
  const std::size_t size = raw ? raw->size() : answer.json.size();
  if (bulk_to && bulk && size >= kBulkThreshold) {
    // A large answer waits on the bulk road; the page is told where to take it. A string of
    // canonical Base64 (bytes that a handler wrote as text) goes as the bytes it
    // stands for, a quarter shorter, and the page writes the same text again.
    Bytes bytes;
    const bool as_bytes = raw && base64_decode_append(*raw, bytes).ok();
    Result<std::string> token = make_error("not offered");
    if (as_bytes) {
      token = bulk->offer_bytes(bulk_to->window, bulk_to->origin, std::move(bytes));
    } else {
      if (raw) {
        // The string's content without its quotes, in place.
        answer.json.pop_back();
        answer.json.erase(0, 1);
      }
      token = bulk->offer(bulk_to->window, bulk_to->origin, std::move(answer.json));
      // A refused offer gives the text back: from here on it is the string's content.
      if (raw) raw = answer.json;
    }
    if (token.ok())
      return take_from_bulk(session, context, id, answer.ok, *token, raw.has_value(), as_bytes);
  }
  answer_pieces(session, context, id, answer.ok, raw ? *raw : std::string_view(answer.json),
                raw.has_value());
}

void ChromiumEngine::answer_bytes(const std::string &session, std::int64_t context,
                                  std::uint64_t id, Bytes bytes,
                                  const std::optional<BulkReplyTo> &bulk_to) {
  // Large bytes go on the bulk road as they are; a refused offer gives them back.
  if (bulk_to && bulk && base64_encoded_size(bytes.size()) >= kBulkThreshold) {
    auto token = bulk->offer_bytes(bulk_to->window, bulk_to->origin, std::move(bytes));
    if (token.ok()) return take_from_bulk(session, context, id, true, *token, true, true);
  }
  answer_binding(session, context, id, {true, bytes_to_json_base64(bytes)}, {});
}

void ChromiumEngine::take_from_bulk(const std::string &session, std::int64_t context,
                                    std::uint64_t id, bool ok, const std::string &token, bool raw,
                                    bool bytes) {
  std::string expression = kIpcTakeName;
  expression += '(' + std::to_string(id) + (ok ? ",true," : ",false,");
  append_json_string(expression, token);
  expression += raw ? ",true," : ",false,";
  expression += bytes ? "true)" : "false)";
  evaluate_in(session, context, expression, log_failure("answering an IPC call"));
}

void ChromiumEngine::answer_pieces(const std::string &session, std::int64_t context,
                                   std::uint64_t id, bool ok, std::string_view text, bool raw) {
  std::size_t from = 0;
  do {
    const std::size_t to = answer_piece_end(text, from, kIpcShellPiece);
    const bool more = to < text.size();
    evaluate_in(session, context,
                answer_expression(id, ok, text.substr(from, to - from), more, raw),
                more ? ReplyCallback() : log_failure("answering an IPC call"));
    from = to;
  } while (from < text.size());
}

}  // namespace quelt::framework::chromium
