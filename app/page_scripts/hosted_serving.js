// Hosted-app requests that the shell hands to the page: the web application serves them.

const HOSTED_WAIT_STEP_MS = 100;
const HOSTED_WAIT_LOOKS = 150;
const TEXT_PLAIN = "text/plain; charset=utf-8";

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Test builds of the shell may shorten the wait (window.__queltDesktopHostedWaitMs).
function hostedWaitLooks() {
  const ms = window.__queltDesktopHostedWaitMs;
  return typeof ms === "number" && ms > 0 ? Math.ceil(ms / HOSTED_WAIT_STEP_MS) : HOSTED_WAIT_LOOKS;
}

async function waitForHostedServe() {
  const looks = hostedWaitLooks();
  for (let look = 0; look < looks; look += 1) {
    if (look > 0) await sleep(HOSTED_WAIT_STEP_MS);
    if (typeof window.__queltNativeHostedServe === "function") return window.__queltNativeHostedServe;
  }
  return null;
}

function respondHosted(id, status, headers, body) {
  return frameCall("hosted_respond", { id, status, headers }, [body]);
}

async function serveHosted(id, url) {
  try {
    const serve = await waitForHostedServe();
    if (!serve) {
      await respondHosted(id, 503, { "content-type": TEXT_PLAIN }, utf8Encode("Quelt is not ready."));
      return;
    }
    const answer = await serve(url);
    const status = answer && answer.status ? answer.status : 500;
    const headers = (answer && answer.headers) || {};
    const body = answer && answer.body ? base64ToBytes(answer.body) : new Uint8Array(0);
    await respondHosted(id, status, headers, body);
  } catch (error) {
    console.error("[quelt-desktop] hosted app request failed", url, error);
    try {
      await respondHosted(id, 500, { "content-type": TEXT_PLAIN }, utf8Encode(String(error)));
    } catch (_) {
      // Nothing more can be done for this request.
    }
  }
}
