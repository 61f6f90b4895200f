// Shell releases on the local HTTPS update server of the web-bundle tests: signed artifacts
// (program folders packed as .tar.gz) and release documents under <site>/desktop/<channel>/.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/shell_update/archive_fixture.hpp"
#include "tests/shell_update/minisign_signer.hpp"
#include "tests/web_bundle/integration/update_server.hpp"

namespace quelt::shell_update::testing {

class ReleaseSite {
 public:
  ReleaseSite() { std::filesystem::create_directories(server.site() / "desktop/artifacts"); }

  bool ok() const { return server.ok(); }
  std::string base() const { return server.base() + "/desktop"; }

  // Publishes version `version` on `channel`: its artifact (`artifact` when given, else the
  // program folder of that version) and a release document whose signature is `signature`
  // (when given) or the artifact's own.
  Bytes publish(const std::string &version, const std::string &channel = "beta",
                std::optional<Bytes> artifact = std::nullopt,
                std::optional<std::string> signature = std::nullopt) {
    Bytes packed = artifact ? *artifact : make_tar_gz(program_entries(version));
    const std::string name = "quelt-" + version + ".tar.gz";
    write(server.site() / "desktop/artifacts" / name, as_text(packed));
    std::filesystem::create_directories(server.site() / "desktop" / channel);
    const std::string document = R"({"version":")" + version +
                                 R"(","notes":"test release","pub_date":"2026-12-01T00:00:00Z",)" +
                                 R"("platforms":{"linux-x86_64":{"url":")" + server.base() +
                                 "/desktop/artifacts/" + name + R"(","signature":")" +
                                 (signature ? *signature : signer.sign(packed)) + R"("}}})";
    write(server.site() / "desktop" / channel / "latest.json", document);
    return packed;
  }

  // Replaces the published artifact's bytes, keeping its document.
  void replace_artifact(const std::string &version, const Bytes &bytes) {
    write(server.site() / "desktop/artifacts" / ("quelt-" + version + ".tar.gz"), as_text(bytes));
  }

  void remove(const std::string &relative) { std::filesystem::remove(server.site() / relative); }

  MinisignSigner signer;
  web_bundle::testing::UpdateServer server;

 private:
  static void write(const std::filesystem::path &path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

}  // namespace quelt::shell_update::testing
