// A certificate authority made at run time for the network tests, with server certificates that
// it signs, written as PEM files by the openssl command. Processes that use OpenSSL's default
// trust paths trust the authority once SSL_CERT_FILE names its file (trust_in_this_process()).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace quelt::testing_support {

struct ServerCert {
  std::filesystem::path cert;
  std::filesystem::path key;
};

class TestPki {
 public:
  TestPki() : dir_("quelt-pki") {
    ok_ =
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
            " -subj /CN=Quelt-Test-CA -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign"
            " -keyout " +
            q(dir_ / "ca.key") + " -out " + q(ca_file()));
  }

  bool ok() const { return ok_; }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  const std::filesystem::path &dir() const { return dir_.path(); }

  // A server certificate with these subject alternative names ("DNS:localhost,IP:127.0.0.1").
  ServerCert issue(const std::string &name, const std::string &alt_names) {
    ServerCert out{dir_ / (name + ".pem"), dir_ / (name + ".key")};
    const auto ext = dir_ / (name + ".ext");
    std::ofstream(ext) << "subjectAltName=" << alt_names << "\nextendedKeyUsage=serverAuth\n";
    const auto csr = dir_ / (name + ".csr");
    ok_ = ok_ &&
          run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" +
              name + " -keyout " + q(out.key) + " -out " + q(csr)) &&
          run("openssl x509 -req -days 2 -in " + q(csr) + " -CA " + q(ca_file()) + " -CAkey " +
              q(dir_ / "ca.key") + " -CAcreateserial -extfile " + q(ext) + " -out " + q(out.cert));
    return out;
  }

  void trust_in_this_process() const { ::setenv("SSL_CERT_FILE", ca_file().c_str(), 1); }

 private:
  static std::string q(const std::filesystem::path &p) { return "'" + p.string() + "'"; }
  static bool run(const std::string &command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  TempDir dir_;
  bool ok_ = false;
};

}  // namespace quelt::testing_support
