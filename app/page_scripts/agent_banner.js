// The agent banner: a small movable bar shown while agent programs are connected.

const BANNER_STORAGE_KEY = "quelt-desktop-agent-banner";
const BANNER_ID = "quelt-desktop-agents";
const BANNER_STYLE_ID = "quelt-desktop-agents-style";
const BANNER_EDGE = 16;
const DRAG_THRESHOLD_PX = 4;
const CORNER_CYCLE = ["bottom-left", "bottom-right", "top-right", "top-left"];

function defaultPlacement() {
  return { right: false, top: false, x: BANNER_EDGE, y: BANNER_EDGE };
}

function isPlacement(p) {
  return (
    p !== null &&
    typeof p === "object" &&
    typeof p.right === "boolean" &&
    typeof p.top === "boolean" &&
    Number.isFinite(p.x) &&
    Number.isFinite(p.y)
  );
}

// The stored banner state; anything unreadable gives the default placement.
function parseBannerState(text) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (_) {
    return { placement: defaultPlacement(), collapsed: false };
  }
  if (parsed === null || typeof parsed !== "object") return { placement: defaultPlacement(), collapsed: false };
  const collapsed = parsed.collapsed === true;
  const p = parsed.placement;
  return { placement: isPlacement(p) ? { right: p.right, top: p.top, x: p.x, y: p.y } : defaultPlacement(), collapsed };
}

function clampNumber(value, low, high) {
  return Math.min(Math.max(value, low), Math.max(low, high));
}

// Distances clamped so that the bar stays inside the window.
function clampPlacement(p, viewWidth, viewHeight, barWidth, barHeight) {
  return { right: p.right, top: p.top, x: clampNumber(p.x, 0, viewWidth - barWidth), y: clampNumber(p.y, 0, viewHeight - barHeight) };
}

// The placement of a bar whose top-left corner is at (left, top): the corner nearest to the
// bar's centre, with the distances to that corner.
function placementFromPosition(left, top, viewWidth, viewHeight, barWidth, barHeight) {
  const right = left + barWidth / 2 > viewWidth / 2;
  const atTop = !(top + barHeight / 2 > viewHeight / 2);
  return {
    right,
    top: atTop,
    x: right ? viewWidth - (left + barWidth) : left,
    y: atTop ? top : viewHeight - (top + barHeight),
  };
}

function cornerName(p) {
  return `${p.top ? "top" : "bottom"}-${p.right ? "right" : "left"}`;
}

function nextCornerPlacement(p) {
  const next = CORNER_CYCLE[(CORNER_CYCLE.indexOf(cornerName(p)) + 1) % CORNER_CYCLE.length];
  return { right: next.endsWith("right"), top: next.startsWith("top"), x: BANNER_EDGE, y: BANNER_EDGE };
}

function movedBeyondThreshold(dx, dy) {
  return Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;
}

// The arrow keys move the bar by 10 px (50 px with Shift) in their direction.
function placementAfterKey(p, key, shift) {
  const step = shift ? 50 : 10;
  const toward = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] }[key];
  if (!toward) return null;
  const [dx, dy] = toward;
  return { right: p.right, top: p.top, x: p.x + (p.right ? -dx : dx), y: p.y + (p.top ? dy : -dy) };
}

const BANNER_CSS = `
#${BANNER_ID}{position:fixed;z-index:2147483646;display:flex;align-items:center;gap:8px;padding:4px 6px 4px 4px;border-radius:999px;background:rgba(24,33,58,.94);color:#fff;font:13px/1.3 system-ui,-apple-system,"Segoe UI",sans-serif;box-shadow:0 6px 20px rgba(0,0,0,.22);backdrop-filter:blur(8px);-webkit-backdrop-filter:blur(8px);max-width:calc(100vw - 32px);touch-action:none;user-select:none;-webkit-user-select:none;box-sizing:border-box}
#${BANNER_ID}.dragging{box-shadow:0 10px 28px rgba(0,0,0,.32);cursor:grabbing}
#${BANNER_ID} .status{display:flex;align-items:center;gap:8px;min-width:0}
#${BANNER_ID} .dot{flex:none;width:8px;height:8px;border-radius:50%;background:#4ade80;animation:quelt-agent-pulse 2s infinite}
@keyframes quelt-agent-pulse{0%{box-shadow:0 0 0 0 rgba(74,222,128,.6)}70%{box-shadow:0 0 0 7px rgba(74,222,128,0)}100%{box-shadow:0 0 0 0 rgba(74,222,128,0)}}
@media (prefers-reduced-motion:reduce){#${BANNER_ID} .dot{animation:none}}
#${BANNER_ID} .label{overflow:hidden;text-overflow:ellipsis;white-space:nowrap;min-width:0}
#${BANNER_ID} .details{display:flex;align-items:center;gap:8px}
#${BANNER_ID} button{font:inherit;border:0;border-radius:999px;padding:5px 11px;background:rgba(255,255,255,.12);color:#fff;cursor:pointer}
#${BANNER_ID} button:hover{background:rgba(255,255,255,.22)}
#${BANNER_ID} button.primary{background:#8fa8ff;color:#0f1424}
#${BANNER_ID} button.primary:hover{background:#a9bcff}
#${BANNER_ID} button.icon{width:28px;height:28px;padding:0;display:inline-flex;align-items:center;justify-content:center;background:transparent;color:rgba(255,255,255,.8)}
#${BANNER_ID} button.icon:hover{background:rgba(255,255,255,.16);color:#fff}
#${BANNER_ID} button.grip{cursor:grab}
#${BANNER_ID} button.toggle svg{transition:transform .15s}
#${BANNER_ID}.collapsed button.toggle svg{transform:rotate(180deg)}
#${BANNER_ID} button:focus-visible{outline:2px solid #8fa8ff;outline-offset:2px}
#${BANNER_ID}.collapsed .label,#${BANNER_ID} .visually-hidden{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
#${BANNER_ID}.collapsed .details{display:none}
@media (forced-colors:active){#${BANNER_ID}{border:1px solid CanvasText}#${BANNER_ID} .dot{background:Highlight}}
`;

const GRIP_ICON =
  '<svg width="10" height="16" viewBox="0 0 10 16" aria-hidden="true" focusable="false" fill="currentColor">' +
  '<circle cx="2.5" cy="3" r="1.5"/><circle cx="7.5" cy="3" r="1.5"/><circle cx="2.5" cy="8" r="1.5"/>' +
  '<circle cx="7.5" cy="8" r="1.5"/><circle cx="2.5" cy="13" r="1.5"/><circle cx="7.5" cy="13" r="1.5"/></svg>';
const TOGGLE_ICON =
  '<svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" focusable="false"><path d="M7.5 2.5 4 6l3.5 3.5" ' +
  'fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/></svg>';

function installAgentBanner() {
  const state = { clients: [], knownIds: new Set(), bar: null, parts: null, banner: loadBannerState(), drag: null, swallowClick: false };

  function loadBannerState() {
    try {
      return parseBannerState(window.localStorage.getItem(BANNER_STORAGE_KEY));
    } catch (_) {
      return { placement: defaultPlacement(), collapsed: false };
    }
  }

  function storeBannerState() {
    try {
      window.localStorage.setItem(BANNER_STORAGE_KEY, JSON.stringify(state.banner));
    } catch (_) {
      // Not stored: the placement lasts for this document only.
    }
  }

  function text(key, values) {
    return uiText(AGENT_BANNER_TEXTS, key, values);
  }

  function button(className, label) {
    const b = document.createElement("button");
    b.type = "button";
    if (className) b.className = className;
    if (label !== undefined) b.textContent = label;
    return b;
  }

  function build() {
    if (!document.getElementById(BANNER_STYLE_ID)) {
      const style = document.createElement("style");
      style.id = BANNER_STYLE_ID;
      style.textContent = BANNER_CSS;
      (document.head || document.documentElement).appendChild(style);
    }
    const bar = document.createElement("div");
    bar.id = BANNER_ID;
    const grip = button("icon grip");
    grip.innerHTML = GRIP_ICON;
    grip.setAttribute("aria-describedby", "quelt-desktop-agents-move-hint");
    const hint = document.createElement("span");
    hint.id = "quelt-desktop-agents-move-hint";
    hint.className = "visually-hidden";
    const status = document.createElement("div");
    status.className = "status";
    status.setAttribute("role", "status");
    const dot = document.createElement("span");
    dot.className = "dot";
    const label = document.createElement("span");
    label.className = "label";
    status.append(dot, label);
    const details = document.createElement("div");
    details.id = "quelt-desktop-agents-details";
    details.className = "details";
    const settings = button("", "");
    const disconnect = button("primary", "");
    details.append(settings, disconnect);
    const toggle = button("icon toggle");
    toggle.innerHTML = TOGGLE_ICON;
    toggle.setAttribute("aria-controls", details.id);
    const live = document.createElement("div");
    live.className = "visually-hidden";
    live.setAttribute("aria-live", "polite");
    bar.append(grip, hint, status, details, toggle, live);
    state.bar = bar;
    state.parts = { grip, hint, label, settings, disconnect, toggle, live, statusText: "" };

    settings.addEventListener("click", () => report("agent_open_settings"));
    disconnect.addEventListener("click", () => report("agent_disconnect_all"));
    toggle.addEventListener("click", () => {
      state.banner.collapsed = !state.banner.collapsed;
      storeBannerState();
      applyCollapsed();
      applyPlacement();
    });
    grip.addEventListener("click", () => {
      if (state.swallowClick) return;
      state.banner.placement = nextCornerPlacement(state.banner.placement);
      storeBannerState();
      applyPlacement();
      announce(text(cornerName(state.banner.placement)));
    });
    grip.addEventListener("keydown", onGripKey);
    bar.addEventListener("pointerdown", onPointerDown);
    // Until the bar captures the pointer, a quick first move may already be outside it: the
    // pressed pointer is followed on the window.
    window.addEventListener("pointermove", onPointerMove, true);
    window.addEventListener("pointerup", (event) => endDrag(event, false), true);
    window.addEventListener("pointercancel", (event) => endDrag(event, true), true);
    bar.addEventListener("lostpointercapture", (event) => endDrag(event, false));
    bar.addEventListener(
      "click",
      (event) => {
        if (state.swallowClick) {
          event.stopPropagation();
          event.preventDefault();
        }
      },
      true,
    );
    setStaticTexts();
  }

  function setStaticTexts() {
    const p = state.parts;
    p.grip.setAttribute("aria-label", text("move"));
    p.grip.title = text("moveHint");
    p.hint.textContent = text("moveHint");
    p.settings.textContent = text("settings");
    p.disconnect.textContent = text("disconnect");
  }

  function announce(message) {
    const live = state.parts.live;
    live.textContent = "";
    setTimeout(() => {
      live.textContent = message;
    }, 50);
  }

  function applyCollapsed() {
    const p = state.parts;
    const collapsed = state.banner.collapsed;
    state.bar.classList.toggle("collapsed", collapsed);
    p.toggle.setAttribute("aria-expanded", String(!collapsed));
    const label = collapsed ? text("expand", { s: p.statusText }) : text("collapse");
    p.toggle.setAttribute("aria-label", label);
    p.toggle.title = label;
  }

  function applyPlacement() {
    if (!state.bar || !state.bar.isConnected) return;
    const rect = state.bar.getBoundingClientRect();
    const p = clampPlacement(state.banner.placement, window.innerWidth, window.innerHeight, rect.width, rect.height);
    const s = state.bar.style;
    s.left = p.right ? "auto" : `${p.x}px`;
    s.right = p.right ? `${p.x}px` : "auto";
    s.top = p.top ? `${p.y}px` : "auto";
    s.bottom = p.top ? "auto" : `${p.y}px`;
  }

  function render() {
    const list = state.clients;
    if (list.length === 0) {
      if (state.bar) state.bar.remove();
      state.knownIds = new Set();
      return;
    }
    if (!state.bar) build();
    if (list.some((client) => !state.knownIds.has(client.id)) && state.banner.collapsed) {
      state.banner.collapsed = false;
      storeBannerState();
    }
    state.knownIds = new Set(list.map((client) => client.id));
    const statusText = list.length === 1 ? text("one", { n: list[0].name }) : text("many", { n: list.length });
    const p = state.parts;
    if (p.label.textContent !== statusText) p.label.textContent = statusText;
    p.statusText = statusText;
    p.label.title = text("names", { list: list.map((client) => client.name).join(", ") });
    applyCollapsed();
    if (!state.bar.isConnected) document.body.appendChild(state.bar);
    applyPlacement();
  }

  function onPointerDown(event) {
    if (event.button !== 0) return;
    const target = event.target && event.target.closest ? event.target.closest("button") : null;
    if (target && target !== state.parts.grip) return;
    const rect = state.bar.getBoundingClientRect();
    state.drag = {
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      offsetX: event.clientX - rect.left,
      offsetY: event.clientY - rect.top,
      before: Object.assign({}, state.banner.placement),
      moved: false,
    };
  }

  function onPointerMove(event) {
    const drag = state.drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    if (!drag.moved) {
      if (event.buttons === 0) {
        state.drag = null;
        return;
      }
      if (!movedBeyondThreshold(event.clientX - drag.startX, event.clientY - drag.startY)) return;
      drag.moved = true;
      try {
        state.bar.setPointerCapture(event.pointerId);
      } catch (_) {
        // The drag still follows the pointer within the bar.
      }
      state.bar.classList.add("dragging");
    }
    const rect = state.bar.getBoundingClientRect();
    const left = clampNumber(event.clientX - drag.offsetX, 0, window.innerWidth - rect.width);
    const top = clampNumber(event.clientY - drag.offsetY, 0, window.innerHeight - rect.height);
    state.banner.placement = placementFromPosition(left, top, window.innerWidth, window.innerHeight, rect.width, rect.height);
    applyPlacement();
  }

  function endDrag(event, cancelled) {
    const drag = state.drag;
    if (!drag || (event && event.pointerId !== drag.pointerId)) return;
    state.drag = null;
    state.bar.classList.remove("dragging");
    if (!drag.moved) return;
    if (cancelled) {
      state.banner.placement = drag.before;
      applyPlacement();
    } else {
      storeBannerState();
    }
    state.swallowClick = true;
    setTimeout(() => {
      state.swallowClick = false;
    }, 0);
  }

  function onGripKey(event) {
    const p = state.banner.placement;
    if (event.key === "Escape") {
      const drag = state.drag;
      if (drag && drag.moved) {
        state.drag = null;
        state.banner.placement = drag.before;
        state.bar.classList.remove("dragging");
        try {
          state.bar.releasePointerCapture(drag.pointerId);
        } catch (_) {
          // Already released.
        }
        applyPlacement();
      }
      return;
    }
    if (event.key === "Home") {
      event.preventDefault();
      state.banner.placement = defaultPlacement();
      storeBannerState();
      applyPlacement();
      announce(text("bottom-left"));
      return;
    }
    const moved = placementAfterKey(p, event.key, event.shiftKey);
    if (!moved) return;
    event.preventDefault();
    const rect = state.bar.getBoundingClientRect();
    state.banner.placement = clampPlacement(moved, window.innerWidth, window.innerHeight, rect.width, rect.height);
    storeBannerState();
    applyPlacement();
  }

  window.addEventListener("resize", applyPlacement);
  onRelabel(() => {
    if (state.parts) setStaticTexts();
    if (state.bar) render();
  });
  defineReadOnlyGlobal("__queltDesktopAgentClients", (list) => {
    state.clients = Array.isArray(list) ? list.filter((c) => c && typeof c === "object") : [];
    if (document.body) render();
  });
  document.addEventListener("DOMContentLoaded", () => {
    if (state.clients.length > 0 || state.bar) render();
    report("agent_banner_ready");
  });
}
