/*
 * Performs blocking GETs through libcurl and passes each body piece to a sink as it arrives. Each
 * get call creates, configures and frees its own easy handle, so no connection or option carries
 * over between requests. A sink can stop a transfer, and its error then takes precedence over
 * libcurl's. fetch_limited builds on this with a sink that collects a small body and refuses one
 * that is too long.
 */
#include "web_bundle/web_fetch.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>
#include <optional>

namespace quelt::web_bundle {

namespace {

// Carries the sink into the C callback and the sink's error back out, since the callback can
// return only a byte count.
struct Transfer {
  const BodySink *sink;
  std::optional<Error> sink_error;
};

size_t on_body(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  size_t n = size * count;
  Status s =
      (*t->sink)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(data), n));
  if (!s.ok()) {
    t->sink_error = std::move(s).take_error();
    // A count other than n makes libcurl end the transfer with a write error, which is why the
    // sink's own text is kept aside.
    return 0;  // stops the transfer
  }
  return n;
}

class CurlFetcher final : public WebFetcher {
 public:
  explicit CurlFetcher(CurlFetcherSettings settings) : settings_(std::move(settings)) {
    // Global setup must come before the first easy handle and run once per process, however many
    // fetchers are made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Status get(const FetchRequest &request, const BodySink &sink) override {
    CURL *curl = curl_easy_init();
    if (!curl) return make_error(fmt::format("{}: cannot create an HTTP client", request.url));
    // Starts empty so that the code below can tell whether libcurl wrote a detailed message. It
    // must outlive the transfer, as must the header list, because libcurl keeps only the pointers.
    char errbuf[CURL_ERROR_SIZE] = {0};
    Transfer transfer{&sink, std::nullopt};
    curl_slist *headers = nullptr;
    for (const auto &h : request.headers) headers = curl_slist_append(headers, h.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects have their own protocol list; limiting both keeps an HTTPS request from being sent
    // on to plain HTTP.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(settings_.connect_timeout.count()));
    // No byte for read_timeout seconds ends the transfer; the deadline bounds the whole request.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(settings_.read_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.deadline.count()));
    curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());
      // Clears the default certificate directory, which would otherwise add its roots to those in
      // ca_file.
      curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    }
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (!settings_.environment_proxy) {
      // An empty proxy string makes libcurl ignore the proxy environment variables; leaving the
      // option unset would let them apply.
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    }
    // Turns a status of 400 or more into a failed transfer, so an error page is not delivered as
    // the body.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    CURLcode rc = curl_easy_perform(curl);
    // The status is read before cleanup, because it lives in the handle, and also after a failure,
    // so callers can tell a 404 from a lost connection.
    if (request.status) {
      *request.status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, request.status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (transfer.sink_error) return std::move(*transfer.sink_error);
    if (rc != CURLE_OK) {
      std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return make_error(fmt::format("{}: {}", request.url, detail));
    }
    return {};
  }

 private:
  CurlFetcherSettings settings_;
};

}  // namespace

std::shared_ptr<WebFetcher> make_curl_fetcher(CurlFetcherSettings settings) {
  return std::make_shared<CurlFetcher>(std::move(settings));
}

Result<std::vector<std::uint8_t>> fetch_limited(WebFetcher &fetcher, const std::string &url,
                                                std::size_t limit) {
  std::vector<std::uint8_t> body;
  FetchRequest request{url, {"Cache-Control: no-cache"}, kSmallFetchDeadline};
  QUELT_CHECK(fetcher.get(request, [&](std::span<const std::uint8_t> chunk) -> Status {
    // The body never exceeds limit when a chunk arrives, so room is at least 1. With limit 10, 8
    // bytes held and a chunk of 5, room is 3; the body grows to 11 and the request fails. The
    // chunks are already unpacked, so the limit applies to the size after gzip.
    std::size_t room = limit + 1 - body.size();
    body.insert(body.end(), chunk.begin(), chunk.begin() + std::min(room, chunk.size()));
    if (body.size() > limit) return make_error(fmt::format("{}: response too large", url));
    return {};
  }));
  return body;
}

Result<std::string> sibling_url(const std::string &url, const std::string &file_name) {
  // "a/b/m.json" with "m.sig" gives "a/b/m.sig". Everything after the last slash goes, including a
  // query.
  auto slash = url.rfind('/');
  if (slash == std::string::npos) return make_error("manifest URL has no path");
  return url.substr(0, slash) + "/" + file_name;
}

}  // namespace quelt::web_bundle
