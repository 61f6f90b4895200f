// The updater: what the shell-update checks and the installation ask of the updater plug-in.
// The plug-in of the program (ReleaseUpdater) talks to the update server; tests give their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "shell_update/release.hpp"

namespace quelt::shell_update {

class Updater {
 public:
  virtual ~Updater() = default;

  // Reads the release document at `endpoint` (https only) and gives its release when it is newer
  // than `current_version` in semantic-version order; nothing otherwise.
  virtual Result<std::optional<Release>> check(const std::string &endpoint,
                                               std::string_view current_version) = 0;

  // Downloads the release's artifact and gives its bytes only after its signature verified.
  virtual Result<Bytes> download(const Release &release) = 0;

  // Whether this copy of the program can replace itself (its program folder and the folder
  // around it are the user's to change).
  virtual bool can_install() const = 0;

  // Verifies the artifact's signature again, puts it in place of the program and has the shell
  // end and the new program start. An error leaves the program as it was.
  virtual Status install(const Release &release, ByteView artifact) = 0;
};

}  // namespace quelt::shell_update
