// A local HTTPS update server for the web-bundle tests: a test CA and server certificate made
// with openssl, a signing key and signed bundles made with quelt-bundle-sign, and the small
// Python file server on 127.0.0.1.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/web_bundle/temp_dir.hpp"

namespace quelt::web_bundle::testing {

inline int run(const std::string &command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// Test CA, server certificate, signing key and the HTTPS server process.
class UpdateServer {
 public:
  UpdateServer() {
    const auto d = dir_.path().string();
    write_text(dir_ / "ext.cnf",
               "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:"
               "FALSE\nextendedKeyUsage=serverAuth\n");
    ok_ =
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
            "'/CN=Quelt Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
            " -keyout " +
            d + "/ca.key -out " + d + "/ca.pem") == 0 &&
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
            "-keyout " +
            d + "/server.key -out " + d + "/server.csr") == 0 &&
        run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + d + "/server.pem") == 0 &&
        run(std::string(QUELT_BUNDLE_SIGN_TOOL) + " keygen " + d + "/signing.key") == 0;
    if (!ok_) return;
    public_key_ = tool_output("pubkey " + d + "/signing.key");
    std::filesystem::create_directories(dir_ / "site/stable");
    start();
  }
  ~UpdateServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (port_pipe_ >= 0) ::close(port_pipe_);
  }

  bool ok() const { return ok_ && port_ > 0; }
  std::string base() const { return "https://localhost:" + std::to_string(port_); }
  std::string manifest_url(const std::string &prefix = "") const {
    return base() + prefix + "/stable/quelt-web-bundle.json";
  }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  const std::string &public_key() const { return public_key_; }
  std::filesystem::path site() const { return dir_ / "site"; }
  std::string requests_log() const { return read_text(dir_ / "requests.log"); }

  // Publishes a build made from the shipped web folder, marked with its version in build.txt;
  // `change` may alter the build's files before they are packed.
  bool publish(std::uint64_t build, const std::string &version,
               const std::function<void(const std::filesystem::path &)> &change = {}) {
    auto src = dir_ / ("src-" + std::to_string(build));
    std::filesystem::remove_all(src);
    std::filesystem::copy(QUELT_SHIPPED_WEB_DIR, src, std::filesystem::copy_options::recursive);
    std::filesystem::remove(src / "quelt-web-bundle.json");
    write_text(src / "build.txt", version);
    if (change) change(src);
    return run(std::string(QUELT_BUNDLE_SIGN_TOOL) + " make " + (dir_ / "signing.key").string() +
               " " + src.string() + " " + (dir_ / "site/stable").string() + " " +
               std::to_string(build) + " " + version) == 0;
  }

 private:
  std::string tool_output(const std::string &args) {
    std::string out;
    if (FILE *p = ::popen((std::string(QUELT_BUNDLE_SIGN_TOOL) + " " + args).c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void start() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      const std::string site = (dir_ / "site").string(), cert = (dir_ / "server.pem").string(),
                        key = (dir_ / "server.key").string();
      ::execlp("python3", "python3", QUELT_HTTPS_SERVER_SCRIPT, site.c_str(), cert.c_str(),
               key.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    // The read end stays open for the server's life, so its output never meets a closed pipe.
    port_pipe_ = fds[0];
    std::string line;
    char c;
    while (line.size() < 16 && ::read(port_pipe_, &c, 1) == 1 && c != '\n') line += c;
    port_ = std::atoi(line.c_str());
  }

  TempDir dir_;
  bool ok_ = false;
  pid_t pid_ = -1;
  int port_pipe_ = -1;
  int port_ = 0;
  std::string public_key_;
};

}  // namespace quelt::web_bundle::testing
