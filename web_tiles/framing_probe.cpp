/*
 * Requests a tile's URL with curl and judges from the last response head whether the site refuses
 * framing. curl hands header lines to on_header, which fills one Collected and empties it at every
 * new status line; on_body then stops the transfer at the first body bytes. probe_framing accepts
 * that stop as success once the head is complete and gives the fields to framing_refused. A failed
 * request gives false, the same answer as a site that permits framing.
 */
#include "web_tiles/framing_probe.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/log.hpp"
#include "base/white_space.hpp"

namespace quelt::web_tiles {

namespace {

constexpr const char *kTarget = "quelt_desktop_lib::web_tiles";
constexpr long kMaxRedirects = 4;
// The header block of one response may not grow beyond this.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes must be compared first: std::equal gets no end for `b` and would read past it if `a`
// were longer.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The values of every field of this name, in order, joined with ", ".
std::string joined(const HeaderFields &fields, std::string_view name) {
  std::string out;
  bool first = true;
  for (const auto &[n, v] : fields) {
    if (!equals_ignoring_case(n, name)) continue;
    if (!first) out += ", ";
    out += v;
    first = false;
  }
  return out;
}

// A missing or blank field refuses nothing. "SAMEORIGIN" is lowered to "sameorigin", differs from
// "allowall" and so refuses.
bool frame_options_refuse(const HeaderFields &fields) {
  std::string value(trim_white_space(joined(fields, "x-frame-options")));
  if (value.empty()) return false;
  std::transform(value.begin(), value.end(), value.begin(), ascii_lower);
  return value != "allowall";
}

// Splits at ";" between directives and at "," between policies, since joined() puts ", " between
// repeated fields. One directive without "*" is enough to refuse: "frame-ancestors *,
// frame-ancestors 'self'" gives true because of the second policy. A directive with no sources at
// all also refuses.
bool frame_ancestors_refuse(const HeaderFields &fields) {
  const std::string policy = joined(fields, "content-security-policy");
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find_first_of(";,", start);
    if (end == std::string::npos) end = policy.size();
    auto tokens = split_white_space(std::string_view(policy).substr(start, end - start));
    if (!tokens.empty() && equals_ignoring_case(tokens[0], "frame-ancestors") &&
        std::find(tokens.begin() + 1, tokens.end(), "*") == tokens.end())
      return true;
    start = end + 1;
  }
  return false;
}

// What curl's callbacks fill in: the header fields of the latest response head.
struct Collected {
  HeaderFields fields;
  std::size_t bytes = 0;
  bool head_complete = false;
  bool too_large = false;
};

// curl passes one header line per call and aborts the transfer when the returned count differs
// from the bytes it passed.
size_t on_header(char *data, size_t size, size_t count, void *user) {
  auto &c = *static_cast<Collected *>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response (a redirect or 1xx came before)
    // Clearing head_complete matters as much as dropping the old fields: if the request after a
    // redirect breaks off, the redirect's own head must not count as the final one.
    c = Collected{};
    return line.size();
  }
  c.bytes += line.size();
  // This abort also reaches probe_framing as CURLE_WRITE_ERROR, like the stop at the body;
  // head_complete, still false here, tells the two apart.
  if (c.bytes > kMaxHeaderBytes) {
    c.too_large = true;
    return 0;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    c.head_complete = true;
    return size * count;
  }
  if (line.front() == ' ' || line.front() == '\t') {  // an obsolete folded continuation
    // A continuation belongs to the field before it; with no field yet, it is dropped.
    if (!c.fields.empty()) c.fields.back().second += " " + std::string(trim_white_space(line));
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  c.fields.emplace_back(std::string(line.substr(0, colon)),
                        std::string(trim_white_space(line.substr(colon + 1))));
  return size * count;
}

// The body is never read: the first piece of it ends the transfer.
size_t on_body(char *, size_t, size_t, void *) {
  // Taking 0 of the bytes offered makes curl end with CURLE_WRITE_ERROR. A response without a body
  // never gets here and ends with CURLE_OK.
  return 0;
}

}  // namespace

bool framing_refused(const HeaderFields &fields) {
  return frame_options_refuse(fields) || frame_ancestors_refuse(fields);
}

bool probe_framing(const std::string &url, ProbeLimits limits) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    QLOG_INFO(kTarget, "web tile probe {}: {}", url, "cannot make an HTTP client");
    return false;
  }
  Collected collected;
  curl_slist *headers = nullptr;
  headers = curl_slist_append(headers, (std::string("Accept: ") + kProbeAccept).c_str());
  // curl keeps a pointer to the list instead of copying it, so the list must live until the
  // transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                          curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = {0};
  CURL *h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kProbeUserAgent);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // No total limit; a connection that brings less than one byte per second over the read
  // limit has stalled.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // curl counts this limit in whole seconds, so milliseconds are rounded up: 10000 gives 10 and
  // 1500 gives 2. The minimum of 1 matters because 0 would switch the stall check off.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>((limits.read.count() + 999) / 1000)));
  // Keeps curl from using signals for timeouts, which would affect the whole process when probes
  // run on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &collected);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  const CURLcode done = curl_easy_perform(h);
  // Stopping at the body is the normal end of a probe.
  const bool ok = collected.head_complete && (done == CURLE_OK || done == CURLE_WRITE_ERROR);
  if (!ok) {
    // The size limit comes first because curl would report it only as a write error.
    std::string text = collected.too_large ? "response head too large"
                       : error[0] != 0     ? std::string(error)
                                           : curl_easy_strerror(done);
    QLOG_INFO(kTarget, "web tile probe {}: {}", url, text);
    return false;
  }
  return framing_refused(collected.fields);
}

}  // namespace quelt::web_tiles
