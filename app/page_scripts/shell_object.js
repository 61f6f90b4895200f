// The members of `window.WextalNativeShell` that wrap the shell's commands.

const SHELL_PLATFORM = "chromium";

function nothing() {}

function createAppFiles() {
  const call = (head, parts) => frameCall("app_files_call", head, parts);
  return Object.freeze({
    create: (path, size) => call({ op: "create", path, size }).then(nothing),
    writeAt: (path, bytes, at) => call({ op: "write", path, at }, [bytes]).then(nothing),
    finish: (path) => call({ op: "finish", path }).then(nothing),
    abort: (path) => call({ op: "abort", path }).then(nothing),
    readAt: (path, offset, length) => call({ op: "read", path, offset, length }).then((r) => r.bytes.slice()),
    size: (path) => call({ op: "size", path }).then((r) => r.header),
    remove: (path) => call({ op: "remove", path }).then(nothing),
    list: (dir) => call({ op: "list", dir }).then((r) => (r.header === null || r.header === undefined ? [] : r.header)),
    removeDir: (dir) => call({ op: "removeDir", dir }).then(nothing),
    free: () => call({ op: "free" }).then((r) => r.header),
  });
}

function createExchangeFolder() {
  return Object.freeze({
    pick: (identityId) => invoke("exchange_pick", { identityId }),
    get: (identityId) => invoke("exchange_get", { identityId }),
    forget: (identityId) => invoke("exchange_forget", { identityId }).then(nothing),
    list: (identityId) => invoke("exchange_list", { identityId }),
    read: (identityId, path) =>
      frameCall("exchange_read", { identityId, path }).then((r) => ({ name: r.header && r.header.name, bytes: r.bytes.slice() })),
    write: (identityId, path, bytes) => frameCall("exchange_write", { identityId, path }, [bytes]).then(nothing),
    remove: (identityId, path) => invoke("exchange_remove", { identityId, path }).then(nothing),
  });
}

// The reply of `net_socket_read`: first byte 1 and the data, or the end of the stream.
function socketReadBytes(reply) {
  const bytes = replyBytes(reply);
  return bytes.length > 0 && bytes[0] === 1 ? bytes.slice(1) : null;
}

function createNetSockets() {
  return Object.freeze({
    connect: ({ host, port, tls }) => invoke("net_socket_connect", { request: { host: String(host), port: Number(port), tls: Boolean(tls) } }),
    read: (id) => invoke("net_socket_read", { id }).then(socketReadBytes),
    write: (id, bytes) => frameCall("net_socket_write", { id }, [bytes]).then(nothing),
    startTls: (id) => invoke("net_socket_starttls", { id }).then(nothing),
    close: (id) => invoke("net_socket_close", { id }).then(nothing),
  });
}

// Peer frames can be large: every iroh frame goes to the shell as raw bytes.
function createIroh() {
  const call = (head, parts) => frameCall("iroh_call", head, parts, true);
  return Object.freeze({
    bind: (secretKey, options) =>
      call({ mdns: !(options && options.mdns === false), op: "bind" }, secretKey ? [secretKey] : []).then((r) => r.header),
    ticket: () => call({ op: "ticket" }).then((r) => r.header && r.header.ticket),
    connect: (peer, alpn) => call({ peer: String(peer), alpn, op: "connect" }).then((r) => r.header),
    listen: (alpn) => call({ alpn, op: "listen" }).then(nothing),
    accept: (alpn) => call({ alpn, op: "accept" }).then((r) => (r.header === undefined ? null : r.header)),
    unlisten: (alpn) => call({ alpn, op: "unlisten" }).then(nothing),
    read: (id) => call({ id, op: "read" }).then((r) => (r.header && r.header.eof === true ? null : r.bytes.slice())),
    write: (id, bytes) => call({ id, op: "write" }, [bytes]).then(nothing),
    close: (id) => call({ id, op: "close" }).then(nothing),
    info: (id) => call({ id, op: "info" }).then((r) => r.header),
    status: () => call({ op: "status" }).then((r) => r.header),
  });
}

function rejectionText(reason) {
  return isErrorValue(reason) ? reason.message : String(reason);
}

function createOauth() {
  return Object.freeze({
    redirectUri: "http://localhost",
    prepare: () => invoke("oauth_prepare"),
    authorize: (id, url) =>
      invoke("oauth_authorize", { id: String(id), url: String(url) }).catch((reason) => {
        const text = rejectionText(reason);
        if (text === "cancelled") {
          const error = new Error("The sign-in was cancelled.");
          error.code = "Cancelled";
          throw error;
        }
        throw new Error(text);
      }),
    cancel: (id) => invoke("oauth_cancel", { id: String(id) }).then(nothing),
    post: (url, form) => invoke("oauth_post", { url: String(url), form: String(form) }),
  });
}

// The shell's PasskeyError {code, message} becomes an error carrying its code.
function passkeyError(reason) {
  if (isErrorValue(reason)) return reason;
  if (reason !== null && typeof reason === "object" && "code" in reason) {
    const error = new Error(reason.message || reason.code);
    error.code = reason.code;
    return error;
  }
  return new Error(String(reason));
}

function createPasskeys(rpId) {
  const call = (command, request) =>
    invoke(command, { request }).catch((reason) => {
      throw passkeyError(reason);
    });
  return Object.freeze({
    rpId,
    create: (request) => call("passkey_create", request),
    get: (request) => call("passkey_get", request),
  });
}

// The hosted-app descriptor for this page, or null when the page serves no hosted apps.
function hostedAppsDescriptor(protocol, hostname, hostSuffixTest) {
  if (protocol === "quelt:" && hostSuffixTest === true) {
    return { scheme: "queltapp", hostSuffix: ".queltapp.localhost", relayOrigin: null };
  }
  if (protocol === "quelt:") return { scheme: "queltapp", hostSuffix: "", relayOrigin: "queltapp://quelt-relay" };
  if (protocol === "http:" && hostname === "quelt.localhost") {
    return { scheme: "http", hostSuffix: ".queltapp.localhost", relayOrigin: "http://quelt-relay.queltapp.localhost" };
  }
  return null;
}

function buildNativeShell(store) {
  const shell = {
    version: "2",
    platform: SHELL_PLATFORM,
    shellVersion: 8,
    storeTransport: store.storeTransport,
    storeAdmin: store.storeAdmin,
    appFiles: createAppFiles(),
    agentAccess: Object.freeze({ openSettings: () => invoke("agent_open_settings").then(nothing) }),
    exchangeFolder: createExchangeFolder(),
    netSockets: createNetSockets(),
    iroh: createIroh(),
    oauth: createOauth(),
    openExternalUrl: (url) => invoke("open_external_url", { url }).then(nothing),
    webUpdates: Object.freeze({ info: () => invoke("web_updates_info"), check: () => invoke("web_updates_check") }),
  };
  // captureView and printPdf exist only in the web view of the other desktop platform.
  const rpId = window.__queltDesktopPasskeyRpId;
  if (typeof rpId === "string" && rpId !== "") shell.passkeys = createPasskeys(rpId);
  const hosted = hostedAppsDescriptor(location.protocol, location.hostname, window.__queltDesktopHostSuffixTest);
  if (hosted) {
    shell.hostedApps = Object.freeze(hosted);
    defineReadOnlyGlobal("__queltDesktopServeHosted", (id, url) => {
      void serveHosted(id, url);
    });
  }
  return shell;
}
