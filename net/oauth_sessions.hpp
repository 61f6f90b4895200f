// OAuthSessions: the page's OAuth sign-ins in the system browser. A session binds loopback
// listeners (127.0.0.1 and, when the system has it, ::1) on one port; authorizing opens the
// browser at the page's URL and waits for the redirect to come back to a listener, for the page
// to cancel, or for the time limit. Also the form posts to token endpoints (oauth_post).
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/async/poison_lock.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/result.hpp"
#include "base/url/url.hpp"
#include "net/http_client.hpp"

namespace quelt::net {

struct OAuthOptions {
  // From the browser's opening to the answer.
  std::chrono::milliseconds answer_limit{600000};
  std::chrono::milliseconds read_limit{10000};
  // Prepared sessions (listeners open, not yet authorized) are kept at most this long, and at
  // most this many; the oldest go first.
  std::chrono::milliseconds prepared_life{1800000};
  std::size_t max_prepared = 16;
  // oauth_post.
  std::chrono::milliseconds post_connect_limit{30000};
  std::chrono::milliseconds post_total_limit{60000};
  std::size_t post_body_limit = std::size_t{16} << 20;
  // The UI language of the result page (0..7).
  std::function<int()> language = [] { return 0; };
  // Opens the system browser at a URL (blocking; runs on the blocking pool).
  std::function<Status(std::string_view)> open_browser;
};

// Where a sign-in's wait stands; every change wakes the waiting oauth_authorize.
struct SignInState {
  std::optional<std::string> answer;  // the callback's request target
  std::optional<std::string> open_error;
  bool opened = false;  // the browser opener has returned without an error
  bool cancelled = false;
  int servers_left = 0;
};

struct OAuthSession {
  std::uint16_t port = 0;
  std::chrono::steady_clock::time_point made;
  // Taken by authorize; read under the sessions' table lock.
  Guarded<std::vector<std::shared_ptr<asio::ip::tcp::acceptor>>> listeners{
      LockRank::kOAuthListeners};
  async::Watch<SignInState> state;
  void update(const std::function<void(SignInState &)> &change);
  ~OAuthSession();
};

class OAuthSessions {
 public:
  explicit OAuthSessions(async::Runtime &rt = async::runtime(), OAuthOptions options = {});

  async::Runtime &runtime() { return *rt_; }
  const OAuthOptions &options() const { return options_; }

  Result<std::shared_ptr<HttpClient>> client();
  Status insert(const std::string &id, std::shared_ptr<OAuthSession> session);
  Result<std::shared_ptr<OAuthSession>> find(const std::string &id);
  std::shared_ptr<OAuthSession> remove(const std::string &id);
  std::size_t size();

 private:
  async::Runtime *rt_;
  OAuthOptions options_;
  std::once_flag client_once_;
  std::optional<Result<std::shared_ptr<HttpClient>>> client_;
  async::PoisonMutex table_lock_{LockRank::kOAuthSessions};
  std::unordered_map<std::string, std::shared_ptr<OAuthSession>> table_;
};

// The URL rule of the sign-in commands: https to any host, or http to localhost, 127.0.0.1 or
// [::1]; else the parser's error or "only https URLs are allowed".
Result<url::Url> sign_in_url_allowed(std::string_view text);

// oauth_prepare: {"id", "redirectUri"}.
Result<nlohmann::ordered_json> oauth_prepare(std::shared_ptr<OAuthSessions> state);
// oauth_authorize: {"callbackUrl"}; `refocus` brings window main forward after an answer.
asio::awaitable<Result<nlohmann::ordered_json>> oauth_authorize(
    std::shared_ptr<OAuthSessions> state, std::string id, std::string url,
    std::function<void()> refocus);
// oauth_cancel.
void cancel_oauth_session(OAuthSessions &state, const std::string &id);
// oauth_post: {"status", "body"}.
asio::awaitable<Result<nlohmann::ordered_json>> oauth_post(std::shared_ptr<OAuthSessions> state,
                                                           std::string url, std::string form);

}  // namespace quelt::net
