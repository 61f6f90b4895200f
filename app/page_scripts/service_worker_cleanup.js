// Service workers are switched off in the desktop app; registrations that an earlier web
// build left behind are removed.

const SW_CLEANUP_KEY = "quelt-desktop-sw-cleanup";
const KEPT_CACHE_PREFIX = "wextaldb-quelt-hosted-app-bundles";

function sessionFlag(key) {
  try {
    return window.sessionStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

function setSessionFlag(key, value) {
  try {
    window.sessionStorage.setItem(key, value);
  } catch (_) {
    // Storage that refuses access counts as empty.
  }
}

function installServiceWorkerCleanup() {
  const container = navigator.serviceWorker;
  if (!container) return;
  try {
    const proto = Object.getPrototypeOf(container);
    const refuse = function register() {
      return Promise.reject(new DOMException("Service workers are disabled in the Quelt desktop app.", "NotSupportedError"));
    };
    Object.defineProperty(proto, "register", { value: refuse, writable: true, configurable: true });
  } catch (_) {
    // Nothing more to do.
  }
  const controlled = Boolean(container.controller);
  (async () => {
    let registrations = [];
    try {
      registrations = await container.getRegistrations();
    } catch (_) {
      registrations = [];
    }
    if (!registrations || registrations.length === 0) return;
    await Promise.all(registrations.map((registration) => registration.unregister().catch(() => {})));
    if (typeof caches !== "undefined" && caches) {
      try {
        const names = await caches.keys();
        await Promise.all(names.filter((name) => !name.startsWith(KEPT_CACHE_PREFIX)).map((name) => caches.delete(name).catch(() => {})));
      } catch (_) {
        // Cache storage refused: nothing to remove.
      }
    }
    console.warn(`[quelt-desktop] removed ${registrations.length} service worker registration(s)`);
    const alreadyCleaned = sessionFlag(SW_CLEANUP_KEY) === "1";
    setSessionFlag(SW_CLEANUP_KEY, "1");
    if (controlled && !alreadyCleaned) location.reload();
  })();
}
