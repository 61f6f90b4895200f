// WebRTC removal: hosted-app frames, and the frames inside them, get no WebRTC peer
// connections unless the hosted app was opened with WebRTC allowed. Runs in every frame.
//
// Every window of a frame inside a blocked document is blocked from its first moment, as far
// as this window can reach it: insertion functions and markup setters block the frames they
// insert at once; a mutation observer and a capture-phase load listener catch whatever arrives
// another way (parser, document.write, ranges, editing); the getters that hand out a frame's
// window or document block that window before returning it. A frame that loads a document of
// its own is blocked again by its own copy of this script, which sees the blocked parent.

const HOSTED_HOST_SUFFIX = ".queltapp.localhost";
const BLOCKED_CONSTRUCTORS = ["RTCPeerConnection", "webkitRTCPeerConnection"];
const FRAME_TAGS = new Set(["IFRAME", "FRAME", "OBJECT", "EMBED"]);
const FRAME_SELECTOR = "iframe,frame,object,embed";

function isHostedFrameLocation(loc) {
  if (loc.protocol === "queltapp:") return true;
  return loc.protocol === "http:" && loc.hostname.endsWith(HOSTED_HOST_SUFFIX);
}

function hasWebRtcAllowRequest(loc, hosted) {
  if (!hosted || !loc.hostname.startsWith("app-")) return false;
  try {
    return new URLSearchParams(loc.search).get("queltWebRtc") === "1";
  } catch (_) {
    return false;
  }
}

// Reads a flag of the parent window; a parent of another origin counts as neither.
function parentFlag(win, name) {
  try {
    const parent = win.parent;
    if (!parent || parent === win) return false;
    return parent[name] === true;
  } catch (_) {
    return false;
  }
}

// "allow", "block" or "none" for a document.
function webRtcDecision(hosted, parentBlocked, parentAllowed, allowRequest) {
  if (!parentBlocked && (parentAllowed || allowRequest)) return "allow";
  if (!hosted && !parentBlocked) return "none";
  return "block";
}

function defineFixed(win, name, value) {
  try {
    Object.defineProperty(win, name, { value, writable: false, configurable: false, enumerable: false });
  } catch (_) {
    // Already fixed, or a window of another origin.
  }
}

// Windows whose insertion functions are guarded already (by this copy of the script).
const guardedWindows = new WeakSet();

// Blocks a window and guards its own insertion functions too: a same-origin frame's functions
// could otherwise insert frames into this document unseen.
function blockWindow(win) {
  if (!win) return;
  try {
    if (guardedWindows.has(win) || win.__queltRtcBlocked === true) return;
    void win.document; // throws for a window of another origin
  } catch (_) {
    return; // another origin: its own copy of this script decides
  }
  guardedWindows.add(win);
  for (const name of BLOCKED_CONSTRUCTORS) defineFixed(win, name, undefined);
  defineFixed(win, "__queltRtcBlocked", true);
  defineFixed(win, "__queltRtcAllowed", false);
  try {
    guardFrameInsertion(win);
  } catch (_) {
    // A window that is going away.
  }
}

function frameWindowOf(el) {
  try {
    if (el.tagName === "IFRAME" || el.tagName === "FRAME" || el.tagName === "OBJECT") return el.contentWindow;
    if (el.tagName === "EMBED" && typeof el.getSVGDocument === "function") {
      const doc = el.getSVGDocument();
      return doc ? doc.defaultView : null;
    }
  } catch (_) {
    // Unreachable window.
  }
  return null;
}

function blockFramesIn(win, node) {
  if (!node) return;
  const ELEMENT = 1;
  const DOCUMENT = 9;
  const FRAGMENT = 11;
  const type = node.nodeType;
  if (type !== ELEMENT && type !== DOCUMENT && type !== FRAGMENT) return;
  if (type === ELEMENT && FRAME_TAGS.has(node.tagName)) blockWindow(frameWindowOf(node));
  if (typeof node.querySelectorAll !== "function") return;
  for (const el of node.querySelectorAll(FRAME_SELECTOR)) blockWindow(frameWindowOf(el));
}

function wrapMethod(proto, name, after) {
  if (!proto) return;
  const desc = Object.getOwnPropertyDescriptor(proto, name);
  if (!desc || typeof desc.value !== "function") return;
  const previous = desc.value;
  const wrapped = function (...args) {
    const result = previous.apply(this, args);
    try {
      after(this, args, result);
    } catch (_) {
      // Scanning never breaks the page's call.
    }
    return result;
  };
  Object.defineProperty(proto, name, Object.assign({}, desc, { value: wrapped }));
}

function wrapSetter(proto, name, after) {
  if (!proto) return;
  const desc = Object.getOwnPropertyDescriptor(proto, name);
  if (!desc || typeof desc.set !== "function") return;
  const previous = desc.set;
  Object.defineProperty(proto, name, {
    get: desc.get,
    set(value) {
      const parent = this.parentNode;
      previous.call(this, value);
      try {
        after(this, parent);
      } catch (_) {
        // Scanning never breaks the page's assignment.
      }
    },
    enumerable: desc.enumerable,
    configurable: true,
  });
}

function wrapGetter(proto, name, before) {
  if (!proto) return;
  const desc = Object.getOwnPropertyDescriptor(proto, name);
  if (!desc || typeof desc.get !== "function") return;
  const previous = desc.get;
  Object.defineProperty(proto, name, {
    get() {
      const value = previous.call(this);
      try {
        before(this, value);
      } catch (_) {
        // The getter's answer stands.
      }
      return value;
    },
    set: desc.set,
    enumerable: desc.enumerable,
    configurable: true,
  });
}

function guardFrameInsertion(win) {
  const doc = win.document;
  const scan = (node) => blockFramesIn(win, node);
  const FRAGMENT = 11;
  // After an insertion every argument is scanned; a fragment's children moved into the
  // receiver, so the receiver is scanned instead.
  const scanArgs = (receiver, args) => {
    for (const arg of args) {
      if (arg && arg.nodeType === FRAGMENT) scan(receiver);
      else scan(arg);
    }
  };
  const scanAround = (receiver, args) => {
    scanArgs(receiver, args);
    scan(receiver.parentNode || receiver);
    scan(receiver);
  };
  const nodeProto = win.Node && win.Node.prototype;
  const elementProto = win.Element && win.Element.prototype;
  const shadowProto = win.ShadowRoot && win.ShadowRoot.prototype;
  const documentProto = win.Document && win.Document.prototype;
  const fragmentProto = win.DocumentFragment && win.DocumentFragment.prototype;

  for (const name of ["appendChild", "insertBefore", "replaceChild"]) wrapMethod(nodeProto, name, scanArgs);
  for (const name of ["before", "after", "replaceWith", "insertAdjacentElement"]) wrapMethod(elementProto, name, scanArgs);
  for (const name of ["append", "prepend", "insertAdjacentHTML", "setHTMLUnsafe", "replaceChildren"]) {
    wrapMethod(elementProto, name, scanAround);
  }
  for (const name of ["append", "prepend", "setHTMLUnsafe", "replaceChildren"]) wrapMethod(shadowProto, name, scanAround);
  for (const name of ["append", "prepend", "replaceChildren"]) wrapMethod(documentProto, name, scanAround);
  for (const name of ["append", "prepend", "replaceChildren"]) wrapMethod(fragmentProto, name, scanAround);
  for (const name of ["write", "writeln"]) wrapMethod(documentProto, name, (receiver) => scan(receiver));
  wrapMethod(win.Range && win.Range.prototype, "insertNode", (range) => scan(range.commonAncestorContainer));
  wrapMethod(win.Range && win.Range.prototype, "surroundContents", (range) => scan(range.commonAncestorContainer));
  wrapMethod(documentProto, "execCommand", (receiver) => scan(receiver));

  const afterMarkup = (receiver, parent) => {
    scan(parent && parent.nodeType === 1 ? parent : receiver);
    if (parent && parent.nodeType === FRAGMENT) scan(parent);
  };
  for (const proto of [elementProto, shadowProto]) {
    wrapSetter(proto, "innerHTML", afterMarkup);
    wrapSetter(proto, "outerHTML", afterMarkup);
  }

  // Handing out a frame's window or document blocks the window first.
  const blockOwnWindow = (el) => blockWindow(frameWindowOf(el));
  for (const ctor of [win.HTMLIFrameElement, win.HTMLFrameElement, win.HTMLObjectElement]) {
    const proto = ctor && ctor.prototype;
    wrapGetter(proto, "contentWindow", (el, value) => blockWindow(value));
    wrapGetter(proto, "contentDocument", blockOwnWindow);
  }
  wrapMethod(win.HTMLObjectElement && win.HTMLObjectElement.prototype, "getSVGDocument", blockOwnWindow);
  wrapMethod(win.HTMLEmbedElement && win.HTMLEmbedElement.prototype, "getSVGDocument", blockOwnWindow);

  // Whatever arrived another way: the observer (on the document and on every shadow root made
  // here) runs before any later task of the page, and the capture-phase load listener sees
  // every frame's new document.
  let observer = null;
  try {
    observer = new win.MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) scan(node);
    });
    observer.observe(doc, { childList: true, subtree: true });
  } catch (_) {
    observer = null;
  }
  wrapMethod(elementProto, "attachShadow", (host, args, root) => {
    if (observer && root) observer.observe(root, { childList: true, subtree: true });
  });
  win.addEventListener(
    "load",
    (event) => {
      const target = event.target;
      if (target && target.nodeType === 1 && FRAME_TAGS.has(target.tagName)) blockWindow(frameWindowOf(target));
    },
    true,
  );
  scan(doc);
}

function startWebRtcRemoval() {
  const win = window;
  const hosted = isHostedFrameLocation(win.location);
  const parentBlocked = parentFlag(win, "__queltRtcBlocked");
  const parentAllowed = parentFlag(win, "__queltRtcAllowed");
  const decision = webRtcDecision(hosted, parentBlocked, parentAllowed, hasWebRtcAllowRequest(win.location, hosted));
  if (decision === "allow") {
    defineFixed(win, "__queltRtcAllowed", true);
    return;
  }
  if (decision === "none") return;
  blockWindow(win);
}
