// The CORS fetch fallback: cross-origin requests that the page's origin may not make go
// through the shell (`net_fetch`).

const SIMPLE_HEADER_NAMES = new Set(["accept", "accept-language", "content-language", "content-type", "range"]);
const SIMPLE_CONTENT_TYPES = new Set(["application/x-www-form-urlencoded", "multipart/form-data", "text/plain"]);
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

// headers: a list of [name, value] pairs.
function isSimpleRequest(method, headers) {
  const m = String(method).toUpperCase();
  if (m !== "GET" && m !== "HEAD" && m !== "POST") return false;
  for (const [name, value] of headers) {
    const lower = String(name).toLowerCase();
    if (!SIMPLE_HEADER_NAMES.has(lower)) return false;
    if (lower === "content-type") {
      const type = String(value).split(";")[0].trim().toLowerCase();
      if (!SIMPLE_CONTENT_TYPES.has(type)) return false;
    }
  }
  return true;
}

// A request that failed may go through the shell unless the browser may already have sent it
// (a simple request that is not a plain read).
function mayRetryThroughShell(method, headers) {
  const m = String(method).toUpperCase();
  return m === "GET" || m === "HEAD" || !isSimpleRequest(m, headers);
}

// How a fetch is routed: "page" (the saved fetch only), "shell" (the origin is known to need
// the shell) or "try" (the saved fetch, then the shell on a network failure).
function fetchRoute(url, pageOrigin, mode, shellOrigins) {
  if (!url) return "page";
  if (url.protocol !== "http:" && url.protocol !== "https:") return "page";
  if (url.origin === pageOrigin) return "page";
  if (mode !== "cors") return "page";
  return shellOrigins.has(url.origin) ? "shell" : "try";
}

const shellFetchState = { counter: 0, origins: new Set() };

function nextFetchId() {
  const id = `${Date.now().toString(36)}-${shellFetchState.counter.toString(36)}`;
  shellFetchState.counter += 1;
  return id;
}

function abortErrorOf(signal) {
  if (signal && signal.reason !== undefined) return signal.reason;
  return new DOMException("The operation was aborted.", "AbortError");
}

function errorText(error) {
  return error && typeof error === "object" && "message" in error ? error.message : String(error);
}

async function fetchThroughShell(request) {
  const signal = request.signal;
  if (signal && signal.aborted) throw abortErrorOf(signal);
  const id = nextFetchId();
  const method = request.method.toUpperCase();
  const payload = method === "GET" || method === "HEAD" ? [] : [new Uint8Array(await request.arrayBuffer())];
  let cancelled = false;
  const onAbort = () => {
    if (cancelled) return;
    cancelled = true;
    report("net_cancel", { id });
  };
  if (signal) signal.addEventListener("abort", onAbort);
  const release = () => {
    if (signal) signal.removeEventListener("abort", onAbort);
  };
  const head = { id, url: request.url, method: request.method, headers: [...request.headers], redirect: request.redirect };
  let reply;
  try {
    reply = await frameCall("net_fetch", head, payload);
  } catch (error) {
    release();
    if (signal && signal.aborted) throw abortErrorOf(signal);
    throw new TypeError(`Load failed (${errorText(error)})`);
  }
  if (signal && signal.aborted) {
    release();
    throw abortErrorOf(signal);
  }
  const info = reply.header || {};
  const init = { status: info.status, statusText: info.statusText || "", headers: info.headers || [] };
  const noBody = NULL_BODY_STATUSES.has(info.status) || method === "HEAD";
  if (!info.streaming) {
    release();
    return new Response(noBody ? null : reply.bytes.slice(), init);
  }
  if (noBody) {
    release();
    report("net_cancel", { id });
    return new Response(null, init);
  }
  const body = new ReadableStream({
    async pull(controller) {
      let chunk;
      try {
        chunk = replyBytes(await invoke("net_read", { id }));
      } catch (error) {
        release();
        controller.error(signal && signal.aborted ? abortErrorOf(signal) : new TypeError(`Load failed (${errorText(error)})`));
        return;
      }
      if (chunk.length === 0) {
        release();
        controller.close();
      } else {
        controller.enqueue(chunk);
      }
    },
    cancel() {
      release();
      report("net_cancel", { id });
    },
  });
  return new Response(body, init);
}

function installCorsFallback() {
  const savedFetch = window.fetch;
  if (typeof savedFetch !== "function") return;
  const pageOrigin = location.origin;
  window.fetch = async function fetch(input, init) {
    let url = null;
    try {
      url = new URL(input instanceof Request ? input.url : String(input), location.href);
    } catch (_) {
      url = null;
    }
    const mode = (init && init.mode) || (input instanceof Request ? input.mode : undefined) || "cors";
    const route = fetchRoute(url, pageOrigin, mode, shellFetchState.origins);
    if (route === "page") return savedFetch.call(this, input, init);
    if (route === "shell") return fetchThroughShell(new Request(input, init));

    const copy = input instanceof Request ? input.clone() : null;
    let firstFailure;
    try {
      return await savedFetch.call(this, input, init);
    } catch (error) {
      if (!(error instanceof TypeError)) throw error;
      firstFailure = error;
    }
    let request;
    try {
      request = new Request(copy || input, init);
    } catch (_) {
      throw firstFailure;
    }
    if ((request.signal && request.signal.aborted) || !mayRetryThroughShell(request.method, [...request.headers])) {
      throw firstFailure;
    }
    let response;
    try {
      response = await fetchThroughShell(request);
    } catch (_) {
      throw firstFailure;
    }
    if (!shellFetchState.origins.has(url.origin)) {
      shellFetchState.origins.add(url.origin);
      report("shell_log", { level: "info", message: `requests to ${url.origin} go through the shell (no CORS for ${pageOrigin})` });
    }
    return response;
  };
}
