// Which requests take the proxy of the environment: shell releases do (a network that reaches
// the outside only through a proxy still updates the shell), web-bundle requests never do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "base/unique_fd.hpp"
#include "web_bundle/web_fetch.hpp"

namespace quelt::web_bundle {
namespace {

// A proxy on a loopback port that takes connections one after another until the test ends, keeps
// the first request line of each and refuses it with 502.
class RecordingProxy {
 public:
  RecordingProxy() {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr *>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // The request lines received so far, one a line; read after the request has ended.
  std::string lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn.valid()) continue;
      std::string got;
      char buf[1024];
      for (int i = 0; i < 300 && got.find("\r\n") == std::string::npos; ++i) {
        pollfd c{conn.get(), POLLIN, 0};
        if (::poll(&c, 1, 100) <= 0) continue;
        ssize_t n = ::read(conn.get(), buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        lines_ += got.substr(0, got.find("\r\n")) + "\n";
      }
      const char answer[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      (void)!::write(conn.get(), answer, sizeof answer - 1);
    }
  }

  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string lines_;
};

TEST(WebFetchProxy, ShellReleasesTakeTheEnvironmentsProxyAndWebBundlesNone) {
  RecordingProxy proxy;
  ASSERT_NE(proxy.port(), 0) << "the proxy did not start";
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("https_proxy", address.c_str(), 1);
  ::setenv("HTTPS_PROXY", address.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // A name that resolves nowhere: only a proxy can take the request on.
  const FetchRequest request{"https://releases.quelt-proxy-test.invalid/desktop/beta/latest.json"};
  auto ignore = [](std::span<const std::uint8_t>) { return Status(); };

  Status direct = make_curl_fetcher({})->get(request, ignore);
  EXPECT_FALSE(direct.ok());
  EXPECT_EQ(proxy.lines(), "") << "a web-bundle request never goes to a proxy";

  Status proxied = make_curl_fetcher({.environment_proxy = true})->get(request, ignore);
  EXPECT_FALSE(proxied.ok()) << "the proxy refuses it";
  EXPECT_EQ(proxy.lines(), "CONNECT releases.quelt-proxy-test.invalid:443 HTTP/1.1\n");
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
}

}  // namespace
}  // namespace quelt::web_bundle
