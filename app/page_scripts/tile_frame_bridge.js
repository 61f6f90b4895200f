// The tile-frame bridge: inside a tile frame of the main page (a direct child of the top
// window named "quelt-tile-<id>") it reports the framed page's address and history state to
// the main page and carries out its back, forward and reload requests. Runs in every frame.

const TILE_NAME_PREFIX = "quelt-tile-";

// The tile id of a window, or null when it is not a tile frame.
function tileIdOfWindow(win) {
  try {
    if (win.parent === win || win.parent !== win.top) return null;
    const name = String(win.name);
    return name.startsWith(TILE_NAME_PREFIX) ? name.slice(TILE_NAME_PREFIX.length) : null;
  } catch (_) {
    return null;
  }
}

function tileNavigationState(win) {
  const nav = win.navigation;
  return {
    canGoBack: Boolean(nav && nav.canGoBack === true),
    canGoForward: Boolean(nav && nav.canGoForward === true),
  };
}

function startTileFrameBridge() {
  const win = window;
  const tileId = tileIdOfWindow(win);
  if (tileId === null) return;
  const post = (kind) => {
    try {
      const state = tileNavigationState(win);
      win.parent.postMessage(
        { __queltTileFrame: { tileId, kind, url: win.location.href, canGoBack: state.canGoBack, canGoForward: state.canGoForward } },
        "*",
      );
    } catch (_) {
      // The main page is gone or refuses; nothing to report to.
    }
  };
  const postSoon = () => setTimeout(() => post("change"), 0);
  win.document.addEventListener("DOMContentLoaded", () => post("load"));
  win.addEventListener("pageshow", (event) => {
    if (event.persisted) post("change");
  });
  win.addEventListener("popstate", postSoon);
  win.addEventListener("hashchange", postSoon);
  for (const name of ["pushState", "replaceState"]) {
    const previous = win.history[name];
    if (typeof previous !== "function") continue;
    win.history[name] = function (...args) {
      const result = previous.apply(this, args);
      postSoon();
      return result;
    };
  }
  win.addEventListener("message", (event) => {
    if (event.source !== win.parent) return;
    const data = event.data;
    if (!data || typeof data !== "object" || typeof data.__queltTileNav !== "string") return;
    const action = data.__queltTileNav;
    if (action === "back") win.history.back();
    else if (action === "forward") win.history.forward();
    else if (action === "reload") win.location.reload();
    else post("state");
  });
}
