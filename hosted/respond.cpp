/*
 * Turns the page's answer into a scheme response and completes the pending request with it. Every
 * check runs before that completion, so a refused answer leaves the request open for another
 * answer or for the 504 timer in serve.cpp.
 */
#include "hosted/respond.hpp"

#include "net/http_rules.hpp"

namespace quelt::hosted {

Result<framework::Headers> hosted_response_headers(const json_io::TextMap &headers) {
  framework::Headers out;
  for (const auto &[name, value] : headers) {
    // Names are compared in lower case, so "Content-Length" is dropped as well. A dropped header
    // skips both checks below, so a bad value in it is no error.
    std::string lower = net::ascii_lower(name);
    if (lower == "transfer-encoding" || lower == "content-encoding" || lower == "content-length")
      continue;
    if (!net::is_header_name(name)) return make_error("invalid HTTP header name");
    if (!net::is_header_value(value)) return make_error("failed to parse header value");
    out.emplace_back(std::move(lower), value);
  }
  return out;
}

Status respond_hosted_request(HostedRequests &requests, HostedResponseHeader head,
                              std::vector<std::uint8_t> body) {
  if (head.status < 100 || head.status > 999) return make_error("invalid status code");
  QUELT_TRY(headers, hosted_response_headers(head.headers));
  framework::SchemeResponse response;
  response.status = head.status;
  response.headers = std::move(headers);
  response.body = std::move(body);
  (void)complete_hosted_request(requests, head.id, std::move(response));
  return Status();
}

}  // namespace quelt::hosted
