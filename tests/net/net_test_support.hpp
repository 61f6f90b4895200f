// Shared pieces of the network tests: a runtime whose event loop runs on a thread of its own,
// running a command body to its end, the test authority, and the servers the tests start.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "base/async/runtime.hpp"
#include "base/bytes.hpp"
#include "base/store_frame.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/net/test_pki.hpp"

namespace quelt::net::testing {

using testing_support::ChildProcess;
using testing_support::ServerCert;
using testing_support::TestPki;

// A runtime with its loop running, as the program's main thread runs it.
class LoopRuntime {
 public:
  LoopRuntime() : rt_(async::RuntimeOptions{4, 4}), thread_([this] { rt_.run_loop(); }) {}
  ~LoopRuntime() {
    rt_.stop_loop();
    thread_.join();
  }
  async::Runtime &rt() { return rt_; }

  // Runs the coroutine that `make()` gives on the worker pool and waits for its result.
  template <class F>
  auto run(F make) {
    return rt_.spawn(std::move(make)).wait();
  }

 private:
  async::Runtime rt_;
  std::thread thread_;
};

// One authority for the whole test program, trusted through SSL_CERT_FILE; certificates for
// localhost and 127.0.0.1, and one for another name.
struct Pki {
  TestPki pki;
  ServerCert local = pki.issue("local", "DNS:localhost,IP:127.0.0.1,IP:::1");
  ServerCert by_name_only = pki.issue("by-name", "DNS:localhost");
  ServerCert other = pki.issue("other", "DNS:other.example");
  Pki() { pki.trust_in_this_process(); }
};

inline Pki &pki() {
  static Pki *shared = new Pki();
  return *shared;
}

inline std::string support_file(const std::string &name) {
  return std::string(QUELT_NET_TEST_SUPPORT) + "/" + name;
}

// The line server of tests/support/net, started with a certificate; its port.
struct LineServer {
  std::unique_ptr<ChildProcess> process;
  std::uint16_t port = 0;
  LineServer(const ServerCert &cert, bool tls_first) {
    std::vector<std::string> argv = {"python3", support_file("line_server.py"),
                                     "--cert",  cert.cert.string(),
                                     "--key",   cert.key.string()};
    if (tls_first) argv.push_back("--tls");
    process = std::make_unique<ChildProcess>(argv);
    if (auto line = process->wait_for("PORT ")) port = static_cast<std::uint16_t>(std::stoi(*line));
  }
};

// The HTTP server of tests/support/net, with HTTPS on a second port.
struct HttpServer {
  std::unique_ptr<ChildProcess> process;
  std::uint16_t http = 0;
  std::uint16_t https = 0;
  explicit HttpServer(const ServerCert &cert) {
    process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"python3", support_file("http_server.py"), "--cert",
                                 cert.cert.string(), "--key", cert.key.string()});
    if (auto line = process->wait_for("HTTP ")) http = static_cast<std::uint16_t>(std::stoi(*line));
    if (auto line = process->wait_for("HTTPS "))
      https = static_cast<std::uint16_t>(std::stoi(*line));
  }
  std::string url(const std::string &path, bool secure = false,
                  const std::string &host = "127.0.0.1") const {
    return std::string(secure ? "https" : "http") + "://" + host + ":" +
           std::to_string(secure ? https : http) + path;
  }
};

// Proxies from the environment would take the local servers' requests elsewhere.
inline void without_proxies() {
  for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
}

// Plays the system browser: with no desktop named, xdg-open hands a link to $BROWSER, a script
// in `dir` that follows the link and its redirects with curl (each request bounded).
inline void use_browser_script(const std::filesystem::path &dir) {
  const auto script = dir / "browser.sh";
  std::ofstream(script) << "#!/bin/sh\nexec curl -s -L -m 20 -o /dev/null \"$1\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ::setenv("BROWSER", script.c_str(), 1);
  for (const char *name :
       {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "QUELT_LINK_OPENER"})
    ::unsetenv(name);
}

// The authorize URL of the HTTP server that redirects the browser to `redirect`.
inline std::string authorize_url(const HttpServer &server, const std::string &redirect) {
  std::string encoded;
  for (char c : redirect)
    encoded += c == '&' ? std::string("%26") : c == '?' ? "%3F" : std::string(1, c);
  return server.url("/to?url=" + encoded);
}

inline Bytes frame(const frame::Json &head, std::string_view payload) {
  return frame::encode_store_frame(head, as_bytes(payload));
}

}  // namespace quelt::net::testing
