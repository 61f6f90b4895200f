// The order in which the program's guarded locks may be taken, written once. A thread that holds
// a lock may take only a lock of a higher rank; debug builds check it on every lock (see
// base/guarded.hpp). Locks that are never held together still get a place of their own, so that
// an accidental nesting shows up as a failure instead of a rare deadlock.
#pragma once

#include <cstdint>

namespace quelt {

enum class LockRank : std::uint8_t {
  // The web build's boot choice and update passes; the served root is set inside a pass.
  kWebBuild,
  kActiveWeb,
  // The web tiles' table; a layout pass holds it while it moves views.
  kWebTiles,
  // The agent bridge's state; sessions' approvals and the notifier are reached under it.
  kAgentBridge,
  kAgentLastExport,
  kAgentClientIds,
  kHostedRequests,
  kExchangeFolders,
  kUploads,
  // The store registry's map of open stores; the registry's connection or one store's lock is
  // taken under it, never those two together.
  kStoreMap,
  kStoreRegistry,
  kStoreDb,
  // The page's fetches, sockets and sign-in sessions by id. An entry that goes while its table
  // is held takes its own locks as it ends (a fetch's exchange, a sign-in's listeners), and a
  // fetch's cancel marker and response lock are reached under it.
  kNetFetches,
  kNetSockets,
  kOAuthSessions,
  // A bound peer endpoint's listeners by ALPN, its streams, its LAN peers, the LAN addresses
  // heard per peer: each held for one table operation.
  kPeerListeners,
  kPeerStreams,
  kLanPeers,
  kLanHints,
  kAppSlot,
  kTrayItem,
  kUiLanguageChange,
  kShellUpdateRestart,
  // One of the shell update's fields (ready, available, menu item, last check): never two at a
  // time.
  kShellUpdateField,
  kDialogRuns,
  // The application's windows and tile views; a view's closed state (the backend's own locks)
  // is read under it.
  kAppWindows,
  // The in-process backend of unit tests: its windows, tile views and failures asked for.
  kFakeBackend,
  // The Chromium backend: its windows by label (the icon keeper's windows are reached under it),
  // its DevTools sessions, one window's page state, the current DevTools pipe, a tile view's
  // rectangle.
  kChromiumWindows,
  kChromiumSessions,
  kChromiumPage,
  kChromiumPipe,
  kChromiumTilePlacement,
  kX11IconWindows,
  // A DevTools pipe's pending commands, its descriptor to the browser (held for one whole
  // write) and its event queue; no reply callback or event handler runs under them.
  kDevToolsCommands,
  kDevToolsWrite,
  kDevToolsQueue,
  // Locks that take no other (but the ones below): the typed state registry, a window's destroy
  // listeners, a sign-in's loopback listeners, a page socket's current stream, one HTTP
  // exchange's delivered response (which wakes its waiters through a watch), an answer of the
  // test backend.
  kStateRegistry,
  kDestroyListeners,
  kOAuthListeners,
  kNetSocketCurrent,
  kHttpExchange,
  kFakeAnswer,
  // The transport: a DNS-SD browser's agent (the mDNS agent's lock is taken under it while it
  // subscribes), the mDNS agent's subscribers and resolved services, an endpoint's address
  // lookups and ALPN list, the pool of written pieces, a waiting read's buffer.
  kDnsSdBrowser,
  kMdnsAgent,
  kAddressLookups,
  kEndpointAlpns,
  kPiecePool,
  kReadTarget,
  // The async primitives' own state (mutex, watch, channel, task), then the waiter bookkeeping
  // they reach under it.
  kAsyncState,
  kWaiterRegistry,
  kWaitQueue,
  // Anything may log while it holds a lock.
  kLog,
};

}  // namespace quelt
