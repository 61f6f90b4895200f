// Custom URI schemes: a request that a web view makes to an origin the application serves,
// and the responder that answers it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelt::framework {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::vector<std::uint8_t> body;
  // Label of the web view that made the request.
  std::string webview_label;
};

struct SchemeResponse {
  int status = 200;
  Headers headers;
  std::vector<std::uint8_t> body;
  // No response at all: the request fails as if the host name did not exist.
  bool fail = false;
};

// Makes a plain-text response ("text/plain; charset=utf-8").
SchemeResponse text_response(int status, std::string_view text);

// Status and body of a request whose responder was dropped without an answer.
inline constexpr int kSchemeDroppedStatus = 500;
inline constexpr const char *kSchemeDroppedText = "the request ended without a response";

// Answers one request, exactly once, now or later, from any thread. Copies share the one
// answer: the first respond() is delivered, later ones are ignored and return false. When the
// last copy is destroyed without an answer, the request gets kSchemeDroppedStatus.
class SchemeResponder {
 public:
  using Sink = std::function<void(SchemeResponse)>;

  SchemeResponder();
  explicit SchemeResponder(Sink sink);

  bool respond(SchemeResponse response) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A scheme's handler: called on the event-loop thread; must not block. It may keep or move
// the responder and answer later.
using SchemeHandler = std::function<void(SchemeRequest request, SchemeResponder responder)>;

}  // namespace quelt::framework
