/*
 * Answers questions about methods, headers, statuses and redirects from its arguments alone and
 * keeps no state. Name comparisons go through ascii_lower, so header names match in any case,
 * while methods are compared as given. One group checks and filters what a page wants to send,
 * another shapes what the page gets back, and redirect_step with redirect_headers prepare the next
 * request after a redirect. For that pair, the keep_body answer of the first is meant as an
 * argument of the second.
 */
#include "net/http_rules.hpp"

#include <algorithm>
#include <array>

namespace quelt::net {

namespace {

// Takes an unsigned char so that bytes from 0x80 up compare as large numbers and fall through to
// false.
bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Stricter than is_header_value: bytes from 0x80 up fail here too. It judges received values, the
// other one those to be sent.
bool is_printable_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Works byte by byte without a locale, so UTF-8 sequences pass unchanged and the length stays
  // the same.
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view reason_phrase(int status) {
  struct Entry {
    int code;
    std::string_view text;
  };
  // The count includes the closing {0, ""} entry, so a new code needs a larger number too or the
  // array does not compile. Status 0 matches that entry and gets the same empty text as an unknown
  // code.
  static constexpr std::array<Entry, 63> table = {{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
      {0, ""},
  }};
  for (const auto &e : table)
    if (e.code == status) return e.text;
  return {};
}

bool is_method_token(std::string_view method) {
  // The empty test is needed because all_of is true for an empty range.
  return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return is_tchar(static_cast<unsigned char>(c));
  });
}

bool is_header_name(std::string_view name) {
  return is_method_token(name);
}

bool is_header_value(std::string_view value) {
  // An empty value passes. CR and LF are below 0x20 and fail, so a value cannot begin a header
  // line of its own.
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

bool is_dropped_request_header(std::string_view name) {
  static constexpr std::array<std::string_view, 12> dropped = {
      "host",    "connection",      "keep-alive",        "upgrade",
      "trailer", "content-length",  "transfer-encoding", "te",
      "origin",  "accept-encoding", "referer",           "cookie"};
  const std::string lower = ascii_lower(name);
  // rfind with position 0 looks at the start alone, which makes it a prefix test: "Sec-Fetch-Mode"
  // is dropped, "x-sec-a" is kept.
  if (lower.rfind("sec-", 0) == 0 || lower.rfind("proxy-", 0) == 0) return true;
  return std::find(dropped.begin(), dropped.end(), lower) != dropped.end();
}

// Two parallel vectors do the grouping: order[i] is a name and groups[i] its values. A: 1, B: 2,
// a: 3 comes out as a: 1, a: 3, b: 2.
HeaderList page_response_headers(const HeaderList &raw) {
  std::vector<std::string> order;
  std::vector<HeaderList> groups;
  for (const auto &[name, value] : raw) {
    std::string lower = ascii_lower(name);
    // Skipped before the name is recorded, so a header whose values are all left out takes no
    // place in the order.
    if (lower == "set-cookie" || !is_printable_value(value)) continue;
    auto it = std::find(order.begin(), order.end(), lower);
    if (it == order.end()) {
      order.push_back(lower);
      groups.emplace_back();
      // push_back may have moved the vector's storage, so the iterator is taken anew.
      it = order.end() - 1;
    }
    groups[static_cast<std::size_t>(it - order.begin())].emplace_back(lower, value);
  }
  HeaderList out;
  for (auto &group : groups)
    for (auto &pair : group) out.push_back(std::move(pair));
  return out;
}

std::optional<std::string> first_header(const HeaderList &headers, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  for (const auto &[n, v] : headers)
    if (ascii_lower(n) == wanted) return v;
  return std::nullopt;
}

bool is_event_stream(const HeaderList &raw) {
  auto type = first_header(raw, "content-type");
  // A later Content-Type is not consulted when the first one is unprintable.
  if (!type || !is_printable_value(*type)) return false;
  std::string_view text(*type);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // 17 is the length of "text/event-stream", and substr accepts a shorter text.
  // "Text/Event-Stream; charset=utf-8" therefore matches.
  return ascii_lower(text.substr(0, 17)) == "text/event-stream";
}

// Repeated headers and comma lists are read as one sequence. "gzip, br" gives true, "identity"
// alone false, and "gzip, zstd" false because one unknown coding decides for the whole body.
bool content_decoded_by_client(const HeaderList &raw) {
  bool coded = false;
  for (const auto &[name, value] : raw) {
    if (ascii_lower(name) != "content-encoding") continue;
    std::string_view rest(value);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view coding = rest.substr(0, comma);
      // Without a comma this was the last piece; the empty rest ends the loop.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
        coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
        coding.remove_suffix(1);
      const std::string c = ascii_lower(coding);
      // Empty pieces, as in "gzip,,br", count as nothing, like identity.
      if (c.empty() || c == "identity") continue;
      if (c != "gzip" && c != "x-gzip" && c != "br" && c != "deflate") return false;
      coded = true;
    }
  }
  return coded;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectStep redirect_step(int status, const std::string &method) {
  if (status == 303 && method != "HEAD") return {"GET", false};
  if ((status == 301 || status == 302) && method == "POST") return {"GET", false};
  // Reached by 307 and 308, but also by a 301 or 302 of a method other than POST: a PUT stays a
  // PUT with its body.
  return {method, true};
}

HeaderList redirect_headers(const HeaderList &headers, bool same_origin, bool keep_body) {
  HeaderList out;
  for (const auto &pair : headers) {
    const std::string lower = ascii_lower(pair.first);
    // run_fetch passes the result on to the next hop, so credentials removed here stay removed
    // even if a later redirect leads back to the first origin.
    if (!same_origin && (lower == "authorization" || lower == "cookie")) continue;
    if (!keep_body && (lower == "content-type" || lower == "content-encoding")) continue;
    out.push_back(pair);
  }
  return out;
}

}  // namespace quelt::net
