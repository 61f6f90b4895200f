/*
 * Connects to a Unix socket and hands the descriptor back only after the process at the other end
 * has been identified: same user, and an executable in the expected folder. The order is connect,
 * peer credentials, executable path, folder comparison, since each step needs the one before. An
 * early return after the socket is opened lets UniqueFd close it.
 */
#include "quelt-mcp/agent_connection.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/agent_socket.hpp"
#include "platform/folders.hpp"
#include "platform/process_info.hpp"

namespace quelt::mcp {

namespace fs = std::filesystem;

namespace {

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Result<fs::path> own_folder() {
  QUELT_TRY(folder, platform::executable_dir());
  if (folder.empty()) return make_error("no executable folder");
  // When no canonical form can be had, the folder is used as it was found.
  return platform::canonical_form(folder).value_or(folder);
}

Result<UniqueFd> connect_agent_socket(const fs::path &socket, const fs::path &folder) {
  const std::string name = socket.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero byte, which the zeroed address supplies: with Linux's
  // 108-byte sun_path, 107 bytes fit and 108 are refused.
  if (name.size() >= sizeof address.sun_path)
    return make_error(name + ": " + os_error(ENAMETOOLONG));
  std::memcpy(address.sun_path, name.data(), name.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return make_error(name + ": " + os_error(errno));
  int connected;
  do {
    connected = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) return make_error(name + ": " + os_error(errno));

  // The server: the process that listens on the socket, which must be of this user.
  auto peer = platform::socket_peer_credentials(fd.get());
  if (!peer.ok() || peer->pid <= 0 || peer->uid != ::geteuid())
    return make_error("cannot identify the pipe's server");
  auto server = platform::process_image_path(peer->pid);
  if (!server.ok()) return make_error("cannot identify the pipe's server");

  auto server_folder = platform::canonical_form(server->parent_path());
  auto own = platform::canonical_form(folder);
  // A folder with no canonical form counts as a mismatch, so the connection is refused.
  if (!server_folder || !own || !platform::same_path(*server_folder, *own))
    return make_error(name + " belongs to " + server->string() +
                      " , not to Quelt next to quelt-mcp");
  return fd;
}

Result<UniqueFd> connect_agent() {
  QUELT_TRY(socket, platform::agent_socket_path(false));
  QUELT_TRY(folder, own_folder());
  return connect_agent_socket(socket, folder);
}

}  // namespace quelt::mcp
