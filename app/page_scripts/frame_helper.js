// The frame helper and tile layout: tiles are iframes named "quelt-tile-<id>"; the shell may
// show a tile natively over its iframe, and needs each tile's geometry for that.

const FRAME_HELPER_CHANNEL = "quelt-frame-helper";
const FRAME_HELPER_VERSION = "desktop";
const FRAME_HELPER_CAPABILITIES = ["frame", "navigate"];
const TILE_PREFIX = "quelt-tile-";
const TILE_SELECTOR = `iframe[name^="${TILE_PREFIX}"]`;
const OVERLAY_ATTRIBUTE = "data-quelt-native-overlay";
const TILE_NAV_ACTIONS = new Set(["back", "forward", "reload", "state"]);
const TILE_URL_MAX = 4096;
const LAYOUT_BUSY_MS = 700;
const LAYOUT_IDLE_MS = 400;
const HIT_TEST_MIN = 4;

// The distinct origins of the http and https URLs in a list.
function approvedOrigins(urls) {
  const origins = [];
  for (const text of Array.isArray(urls) ? urls : []) {
    let url;
    try {
      url = new URL(String(text));
    } catch (_) {
      continue;
    }
    if ((url.protocol === "http:" || url.protocol === "https:") && !origins.includes(url.origin)) origins.push(url.origin);
  }
  return origins;
}

function validFrameNav(payload) {
  const p = payload || {};
  return typeof p.tileId === "string" && p.tileId !== "" && TILE_NAV_ACTIONS.has(p.action);
}

// A tile's state from a bridge report; a second load of the same frame window means there is
// history to go back to, whatever the frame says.
function tileStateFromReport(report, loads) {
  return {
    tileId: report.tileId,
    url: String(report.url).slice(0, TILE_URL_MAX),
    canGoBack: report.canGoBack === true || loads > 1,
    canGoForward: report.canGoForward === true,
  };
}

function intersectRects(a, b) {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const right = Math.min(a.x + a.w, b.x + b.w);
  const bottom = Math.min(a.y + a.h, b.y + b.h);
  return { x, y, w: Math.max(0, right - x), h: Math.max(0, bottom - y) };
}

// The 21 points of the hit test: a 5 by 5 grid over the clip without its four corners.
function hitTestPoints(clip) {
  const xs = [1, clip.w * 0.25, clip.w * 0.5, clip.w * 0.75, clip.w - 2];
  const ys = [1, clip.h * 0.25, clip.h * 0.5, clip.h * 0.75, clip.h - 2];
  const points = [];
  xs.forEach((dx, i) =>
    ys.forEach((dy, j) => {
      const corner = (i === 0 || i === 4) && (j === 0 || j === 4);
      if (!corner) points.push([clip.x + dx, clip.y + dy]);
    }),
  );
  return points;
}

function roundRect(r) {
  return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.w), h: Math.round(r.h) };
}

function isHttpSource(src) {
  return /^https?:/i.test(src || "");
}

function tileIdOf(frame) {
  return frame.name.slice(TILE_PREFIX.length);
}

function installFrameHelper() {
  const overlays = new Set();
  const tiles = new Map();
  const layout = { lastSent: "", timer: null, frame: false, busyUntil: 0, started: false };

  function toPage(fields) {
    const data = Object.assign({ channel: FRAME_HELPER_CHANNEL, dir: "ext->quelt" }, fields);
    window.dispatchEvent(new MessageEvent("message", { data, origin: location.origin, source: window }));
  }

  function tileFrame(tileId) {
    for (const frame of document.querySelectorAll(TILE_SELECTOR)) {
      if (tileIdOf(frame) === tileId && frame.contentWindow) return frame;
    }
    return null;
  }

  function currentTileState(tileId, frame) {
    const record = tiles.get(tileId);
    if (record && record.state && record.win === frame.contentWindow) return record.state;
    return { tileId, url: frame.getAttribute("src") || "", canGoBack: false, canGoForward: false };
  }

  async function handleRequest(type, payload) {
    switch (type) {
      case "ping":
        return { version: FRAME_HELPER_VERSION, capabilities: FRAME_HELPER_CAPABILITIES.slice() };
      case "allow-frames": {
        const result = { approved: approvedOrigins(payload && payload.urls), pending: [] };
        triggerLayout();
        return result;
      }
      case "frame-nav": {
        if (!validFrameNav(payload)) throw new Error("Invalid frame navigation request.");
        const { tileId, action } = payload;
        if (overlays.has(tileId)) return invoke("web_tile_nav", { tileId, action });
        const frame = tileFrame(tileId);
        if (!frame) throw new Error("Tile frame not found.");
        frame.contentWindow.postMessage({ __queltTileNav: action }, "*");
        return currentTileState(tileId, frame);
      }
      default:
        throw new Error(`Unknown request ${type}.`);
    }
  }

  window.addEventListener(
    "message",
    (event) => {
      const data = event.data;
      if (event.source !== window || !data || typeof data !== "object") return;
      if (data.channel !== FRAME_HELPER_CHANNEL || data.dir !== "quelt->ext") return;
      event.stopImmediatePropagation();
      const id = data.id;
      Promise.resolve()
        .then(() => handleRequest(data.type, data.payload))
        .then(
          (result) => toPage({ id, ok: true, result }),
          (error) => toPage({ id, ok: false, error: errorText(error) }),
        );
    },
    true,
  );

  window.addEventListener("message", (event) => {
    const data = event.data;
    if (!data || typeof data !== "object" || !("__queltTileFrame" in data)) return;
    const bridgeReport = data.__queltTileFrame;
    if (!bridgeReport || typeof bridgeReport !== "object" || typeof bridgeReport.tileId !== "string") return;
    const frame = tileFrame(bridgeReport.tileId);
    if (!frame || event.source !== frame.contentWindow || overlays.has(bridgeReport.tileId)) return;
    let record = tiles.get(bridgeReport.tileId);
    if (!record || record.win !== event.source) {
      record = { win: event.source, loads: 0, state: null };
      tiles.set(bridgeReport.tileId, record);
    }
    if (bridgeReport.kind === "load") record.loads += 1;
    record.state = tileStateFromReport(bridgeReport, record.loads);
    toPage({ type: "frame-state", state: record.state });
  });

  document.addEventListener("DOMContentLoaded", () => {
    toPage({ type: "hello", version: FRAME_HELPER_VERSION, capabilities: FRAME_HELPER_CAPABILITIES.slice() });
  });

  window.__queltDesktopWebTiles = Object.freeze({
    overlays(ids) {
      overlays.clear();
      if (Array.isArray(ids)) for (const id of ids) if (typeof id === "string") overlays.add(id);
      triggerLayout();
    },
    state(tileState) {
      if (tileState && typeof tileState === "object" && typeof tileState.tileId === "string") {
        toPage({ type: "frame-state", state: tileState });
      }
    },
  });

  // Layout measurement.
  function clipOf(frame, frameRect) {
    let clip = intersectRects(frameRect, { x: 0, y: 0, w: window.innerWidth, h: window.innerHeight });
    const root = document.documentElement;
    for (let el = frame.parentElement; el && el !== root; el = el.parentElement) {
      const style = getComputedStyle(el);
      if (style.display === "none" || style.visibility === "hidden") return { x: clip.x, y: clip.y, w: 0, h: 0 };
      if (style.overflowX !== "visible" || style.overflowY !== "visible") {
        const r = el.getBoundingClientRect();
        const area = {
          x: r.left + (parseFloat(style.borderLeftWidth) || 0),
          y: r.top + (parseFloat(style.borderTopWidth) || 0),
          w: el.clientWidth,
          h: el.clientHeight,
        };
        clip = intersectRects(clip, area);
      }
    }
    return clip;
  }

  function hitTest(frame, clip) {
    if (clip.w < HIT_TEST_MIN || clip.h < HIT_TEST_MIN) return false;
    return hitTestPoints(clip).every(([x, y]) => document.elementFromPoint(x, y) === frame);
  }

  function measure() {
    const entries = [];
    for (const frame of document.querySelectorAll(TILE_SELECTOR)) {
      const src = frame.getAttribute("src");
      if (!isHttpSource(src)) continue;
      const id = tileIdOf(frame);
      if (overlays.has(id)) frame.setAttribute(OVERLAY_ATTRIBUTE, "");
      else frame.removeAttribute(OVERLAY_ATTRIBUTE);
      const r = frame.getBoundingClientRect();
      const frameRect = { x: r.left, y: r.top, w: r.width, h: r.height };
      const clip = clipOf(frame, frameRect);
      const visible = document.visibilityState === "visible" && hitTest(frame, clip);
      entries.push({ id, url: src, frame: roundRect(frameRect), clip: roundRect(clip), visible });
    }
    const text = JSON.stringify(entries);
    if (text !== layout.lastSent) {
      layout.lastSent = text;
      report("web_tiles_layout", { tiles: entries });
    }
  }

  function runMeasure() {
    layout.timer = null;
    layout.frame = false;
    measure();
    scheduleLayout();
  }

  function scheduleLayout() {
    if (layout.timer !== null || layout.frame) return;
    if (layout.lastSent === "[]" && !document.querySelector(TILE_SELECTOR)) return;
    if (Date.now() < layout.busyUntil) {
      layout.frame = true;
      requestAnimationFrame(runMeasure);
    } else {
      layout.timer = setTimeout(runMeasure, LAYOUT_IDLE_MS);
    }
  }

  function triggerLayout() {
    if (!layout.started) return;
    layout.busyUntil = Date.now() + LAYOUT_BUSY_MS;
    if (layout.timer !== null) {
      clearTimeout(layout.timer);
      layout.timer = null;
    }
    scheduleLayout();
  }

  function startLayout(root) {
    for (const type of ["scroll", "wheel", "pointerdown", "pointerup", "keydown", "resize", "transitionrun", "animationstart", "visibilitychange"]) {
      window.addEventListener(type, triggerLayout, { capture: true, passive: true });
    }
    new MutationObserver(triggerLayout).observe(root, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ["class", "style", "src", "hidden", "open"],
    });
    layout.started = true;
    layout.lastSent = "[]";
    report("web_tiles_layout", { tiles: [] });
    triggerLayout();
  }

  const style = document.createElement("style");
  style.textContent = `iframe[${OVERLAY_ATTRIBUTE}]{opacity:0!important}`;
  whenRootExists((root) => {
    root.setAttribute("data-quelt-frame-helper", FRAME_HELPER_VERSION);
    (document.head || root).appendChild(style);
    startLayout(root);
  });
}

// Runs fn with the root element at once, or as soon as the document has one.
function whenRootExists(fn) {
  if (document.documentElement) {
    fn(document.documentElement);
    return;
  }
  const observer = new MutationObserver(() => {
    if (!document.documentElement) return;
    observer.disconnect();
    fn(document.documentElement);
  });
  observer.observe(document, { childList: true });
}
