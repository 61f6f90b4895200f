// Blocking HTTP GETs for web-bundle requests (manifest, signature, archive) and shell releases.
// Each request uses a fresh client: HTTPS only, TLS 1.2 or 1.3 against a fixed set of root
// authorities, 15 s to connect, 60 s for each wait for data, an overall deadline, at most 2
// redirects followed, gzip undone, and a status of 400 or more counted as a failure. Web-bundle
// requests use no proxy; shell releases go through the proxy that the usual environment
// variables name (https_proxy, all_proxy, no_proxy ...), as page requests do.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quelt::web_bundle {

// Receives the body as it arrives; an error stops the transfer and becomes the request's error.
using BodySink = std::function<Status(std::span<const std::uint8_t>)>;

struct FetchRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::chrono::seconds deadline{120};
  // When set, receives the status of the last response (0 when none came).
  long *status = nullptr;
};

class WebFetcher {
 public:
  virtual ~WebFetcher() = default;
  // Sends the GET and streams the body into the sink. Send failures and statuses of 400 or
  // more fail with "<url>: <client error>"; a sink error is returned unchanged.
  virtual Status get(const FetchRequest &request, const BodySink &sink) = 0;
};

struct CurlFetcherSettings {
  std::string ca_file;  // PEM roots; empty: libcurl's built-in default
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds read_timeout{60};
  // Take the proxy from the environment; otherwise no proxy is used at all.
  bool environment_proxy = false;
};
std::shared_ptr<WebFetcher> make_curl_fetcher(CurlFetcherSettings settings);

// Overall deadlines: the manifest and signature are small, the archive may be large.
inline constexpr std::chrono::seconds kSmallFetchDeadline{120};
inline constexpr std::chrono::seconds kArchiveFetchDeadline{1800};

// GET with "Cache-Control: no-cache"; the body when it has at most `limit` bytes, else
// "<url>: response too large" (at most limit + 1 bytes are taken in).
Result<std::vector<std::uint8_t>> fetch_limited(WebFetcher &fetcher, const std::string &url,
                                                std::size_t limit);

// The URL of `file_name` beside the file that `url` names: the text up to its last '/', a '/',
// and the name. Fails with "manifest URL has no path" when the text holds no '/'.
Result<std::string> sibling_url(const std::string &url, const std::string &file_name);

}  // namespace quelt::web_bundle
