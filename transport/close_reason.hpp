// Why a connection ended, as seen by this side.
#pragma once

#include <cstdint>
#include <string>

namespace quelt::transport {

struct CloseReason {
  enum class Kind {
    LocallyClosed,      // this side closed it with an application code
    ApplicationClosed,  // the peer closed it with an application code
    PeerError,          // the peer closed it with a transport or TLS error
    LocalError,         // this side failed it (protocol error, TLS failure, key mismatch)
    TimedOut,           // idle or handshake time-out
    EndpointClosed,     // the endpoint was closed
  };
  Kind kind = Kind::LocalError;
  uint64_t code = 0;   // application code, or transport error code
  std::string reason;  // the close reason text, or a description of the failure
  // One sentence for error texts, e.g. "closed by peer: 0 (done)".
  std::string text() const;
};

}  // namespace quelt::transport
