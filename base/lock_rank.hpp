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
  kAppSlot,
  kTrayItem,
  kUiLanguageChange,
  kShellUpdateRestart,
  // One of the shell update's fields (ready, available, menu item, last check): never two at a
  // time.
  kShellUpdateField,
  kDialogRuns,
  // The Chromium backend: its windows by label (the icon keeper's windows are reached under it),
  // its DevTools sessions, one window's page state, the current DevTools pipe, a tile view's
  // rectangle.
  kChromiumWindows,
  kChromiumSessions,
  kChromiumPage,
  kChromiumPipe,
  kChromiumTilePlacement,
  kX11IconWindows,
  // The async primitives' own state (mutex, watch, channel, task), then the waiter bookkeeping
  // they reach under it.
  kAsyncState,
  kWaiterRegistry,
  kWaitQueue,
  // Anything may log while it holds a lock.
  kLog,
};

}  // namespace quelt
