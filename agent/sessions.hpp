// Opening and closing agent sessions: every identified connection becomes one session of the
// Bridge, approved at once when its program is on the always-allowed list.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/bridge.hpp"

namespace quelt::agent {

struct OpenedSession {
  std::uint64_t id = 0;
  std::shared_ptr<Closer> closer;
};

// Whether a connecting program is pre-approved: it has a signer, is no interpreter, and an
// entry of the list has its path (compared as paths) and its signer id.
bool pre_approved(const std::vector<AllowedProgram> &allowed, const ClientIdentity &client);

OpenedSession connect_session(Bridge &bridge, ClientIdentity client, ReplySender reply);
void disconnect_session(Bridge &bridge, std::uint64_t id);

}  // namespace quelt::agent
