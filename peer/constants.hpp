// Fixed values of the peer network core: the default protocol, the frame and stream limits,
// the waits toward peers, and the log targets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelt::peer {

// The protocol of the web application's database sync; the ALPN when a call names none.
inline constexpr std::string_view kSyncAlpn = "wextaldb/sync-v5";

// At most this many streams are open per bound endpoint.
inline constexpr std::size_t kMaxOpenStreams = 512;
// The largest frame payload, on both the sending and the receiving side.
inline constexpr std::uint32_t kMaxFrameLen = 33554432;

// The 32-byte Ed25519 secret key a bind carries.
inline constexpr std::size_t kSecretKeyLength = 32;

// Dial and handshake of `connect`.
inline constexpr std::chrono::milliseconds kConnectTimeout{30000};
// How long the graceful close of a stream waits for the peer's acknowledgement.
inline constexpr std::chrono::milliseconds kFinishWait{3000};
// How long a bind with relays waits for a home relay.
inline constexpr std::chrono::milliseconds kHomeRelayWait{8000};

// Capacity of a listener's queue of inbound streams that no accept has taken yet.
inline constexpr std::size_t kListenerQueue = 64;

// At most this many LAN addresses are kept per peer (lanHint, DNS-SD); further ones are
// dropped, which also bounds the log line that lists them.
inline constexpr std::size_t kMaxLanAddrs = 16;

// Published with the endpoint's addressing information.
inline constexpr std::string_view kLookupUserData = "quelt";

// The DNS-SD service type of peer endpoints on the local network.
inline constexpr std::string_view kLanServiceType = "_irohv1._udp.local.";

// Close codes: a dialled connection whose last stream closed; an inbound connection whose
// protocol nobody listens for.
inline constexpr std::uint64_t kCloseDone = 0;
inline constexpr std::string_view kCloseDoneReason = "done";
inline constexpr std::uint64_t kCloseNotListening = 1;
inline constexpr std::string_view kCloseNotListeningReason = "not listening";
// Stream code of an inbound stream that could not be handed to the page (stream table full).
inline constexpr std::uint64_t kStreamRefused = 2;

inline constexpr const char *kLogTarget = "quelt_iroh";
inline constexpr const char *kLanLogTarget = "quelt_iroh::lan";

}  // namespace quelt::peer
