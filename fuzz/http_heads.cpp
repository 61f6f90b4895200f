// HTTP heads from outside: a response head fed line by line as libcurl hands it over, then the
// rules that pick the headers the page sees; and the same bytes as a request head that the
// sign-in's loopback server receives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "net/http_rules.hpp"
#include "net/loopback_request.hpp"
#include "net/response_head.hpp"

using namespace quelt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);

  net::ResponseHeadLines head;
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? end : end + 1);
    rest.remove_prefix(line.size());
    head.take(line);
  }
  if (head.status < 0 || head.status > 999) {
    std::fprintf(stderr, "status %d out of range\n", head.status);
    std::abort();
  }
  const net::HeaderList shown = net::page_response_headers(head.headers);
  for (const auto &[name, value] : shown) {
    if (name != net::ascii_lower(name) || name == "set-cookie") std::abort();
    for (unsigned char c : value)
      if (c != '\t' && (c < 0x20 || c > 0x7e)) std::abort();
  }
  (void)net::is_event_stream(head.headers);
  (void)net::first_header(head.headers, "location");
  if (net::is_redirect_status(head.status)) {
    const auto step = net::redirect_step(head.status, "POST");
    (void)net::redirect_headers(head.headers, false, step.keep_body);
  }

  const std::string target = net::loopback_request_target(text);
  if (!target.empty() && target.front() != '/') std::abort();
  (void)net::has_code_or_error_param(target);
  return 0;
}
