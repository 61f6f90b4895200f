// A local HTTP/1.1 server on 127.0.0.1 for the web-tile tests: each path answers with the raw
// response text the test gives (which may leave its body unfinished); unknown paths get 404; the
// path "/silent" reads the request and never answers. Each connection is served on a thread of
// its own and stays open until the end.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quelt::web_tiles::testing {

class LocalSite {
 public:
  // Gives the raw response for a request path (query included), or "" for 404.
  using Answer = std::function<std::string(const std::string &path)>;

  explicit LocalSite(Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 64), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalSite() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    for (int c : held_) ::close(c);
  }
  LocalSite(const LocalSite &) = delete;
  LocalSite &operator=(const LocalSite &) = delete;

  std::string url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string last_request() {
    std::lock_guard lock(m_);
    return requests_.empty() ? std::string() : requests_.back();
  }
  std::vector<std::string> requested_paths() {
    std::lock_guard lock(m_);
    std::vector<std::string> paths;
    for (auto &r : requests_) {
      const auto start = r.find(' ') + 1;
      paths.push_back(r.substr(start, r.find(' ', start) - start));
    }
    return paths;
  }

  // A whole response: status line, the extra header lines (each ending in CRLF) and the body.
  static std::string response(const std::string &status, const std::string &headers,
                              const std::string &body, const std::string &type = "text/html") {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(m_);
      held_.push_back(c);
      // A connection of its own: a browser opens some that it sends nothing on.
      connections_.emplace_back([this, c] { answer(c); });
    }
    for (auto &t : connections_) t.join();
  }

  void answer(int c) {
    std::string request;
    char buf[4096];
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos && request.size() < (1 << 20)) {
      pollfd in{c, POLLIN, 0};
      if (::poll(&in, 1, 50) <= 0) continue;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    if (request.empty()) return;
    {
      std::lock_guard lock(m_);
      requests_.push_back(request);
    }
    const auto start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    if (path == "/silent") return;
    std::string reply = answer_(path);
    if (reply.empty()) reply = response("404 Not Found", "", "not found", "text/plain");
    (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::mutex m_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace quelt::web_tiles::testing
