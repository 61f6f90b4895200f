/*
 * Builds a one-line description of a close, with the kind deciding whether the code, the reason or
 * a fixed phrase appears.
 */
#include "transport/close_reason.hpp"

#include <fmt/format.h>

namespace quelt::transport {

std::string CloseReason::text() const {
  switch (kind) {
    case Kind::LocallyClosed:
      return fmt::format("closed locally: {} ({})", code, reason);
    case Kind::ApplicationClosed:
      return fmt::format("closed by peer: {} ({})", code, reason);
    case Kind::PeerError:
      // Without a reason the empty brackets are left out; code 10 prints as 0xa.
      return reason.empty()
                 ? fmt::format("closed by peer: transport error {:#x}", code)
                 : fmt::format("closed by peer: transport error {:#x} ({})", code, reason);
    case Kind::LocalError:
      return reason;
    case Kind::TimedOut:
      return reason.empty() ? "timed out" : reason;
    case Kind::EndpointClosed:
      return "endpoint closed";
  }
  // Reached only if `kind` holds a value outside the enum.
  return reason;
}

}  // namespace quelt::transport
