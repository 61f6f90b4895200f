// An in-memory stand-in for the HTTP client of web-bundle requests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "web_bundle/web_fetch.hpp"

namespace quelt::web_bundle::testing {

// Answers each get from a map of canned replies keyed by the full URL, which serve and fail fill;
// a later call for the same URL replaces the earlier reply. The lock covers just the recording of
// requests, so set up replies before other threads fetch, and read requests or urls once they are
// done.
class FakeFetcher final : public WebFetcher {
 public:
  struct Reply {
    std::string body;
    std::string error;  // when set, the request fails with "<url>: <error>"
  };

  void serve(const std::string &url, std::string body) {
    replies_[url] = Reply{std::move(body), {}};
  }
  void fail(const std::string &url, std::string error) {
    replies_[url] = Reply{{}, std::move(error)};
  }

  Status get(const FetchRequest &request, const BodySink &sink) override {
    {
      // Recorded before the lookup, so a URL without a reply also shows up in urls.
      std::lock_guard lock(mutex_);
      requests.push_back(request);
    }
    auto it = replies_.find(request.url);
    if (it == replies_.end())
      return make_error(request.url + ": The requested URL returned error: 404");
    if (!it->second.error.empty()) return make_error(request.url + ": " + it->second.error);
    const std::string &body = it->second.body;
    // Deliver in small chunks, as a network client would.
    for (std::size_t pos = 0; pos < body.size(); pos += 16384) {
      // A body of 40000 bytes arrives as 16384, 16384 and 7232; an empty one succeeds without
      // calling the sink.
      std::size_t n = std::min<std::size_t>(16384, body.size() - pos);
      if (auto s = sink({reinterpret_cast<const std::uint8_t *>(body.data() + pos), n}); !s)
        return s;
    }
    return {};
  }

  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto &r : requests) out.push_back(r.url);
    return out;
  }

  std::vector<FetchRequest> requests;

 private:
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
};

}  // namespace quelt::web_bundle::testing
