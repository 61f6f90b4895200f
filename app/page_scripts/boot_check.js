// The boot self-check: what this web view can do, reported once per document.

async function ed25519SelfCheck(subtle) {
  try {
    const keys = await subtle.generateKey({ name: "Ed25519" }, true, ["sign", "verify"]);
    const data = utf8Encode("quelt-desktop");
    const signature = await subtle.sign({ name: "Ed25519" }, keys.privateKey, data);
    const verified = await subtle.verify({ name: "Ed25519" }, keys.publicKey, signature, data);
    const raw = await subtle.exportKey("raw", keys.publicKey);
    return { supported: true, signatureBytes: signature.byteLength, verified, rawPublicKeyBytes: raw.byteLength };
  } catch (error) {
    return { supported: false, error: logPartText(error) };
  }
}

async function runBootCheck() {
  const result = {
    userAgent: navigator.userAgent,
    origin: location.origin,
    secureContext: Boolean(window.isSecureContext),
    ed25519: null,
    indexedDB: false,
    serviceWorker: false,
  };
  const subtle = typeof crypto !== "undefined" && crypto ? crypto.subtle : undefined;
  result.ed25519 = subtle ? await ed25519SelfCheck(subtle) : { supported: false, error: "Web Cryptography is not available" };
  result.indexedDB = typeof indexedDB !== "undefined" && Boolean(indexedDB);
  result.serviceWorker = "serviceWorker" in navigator;
  return result;
}

function startBootCheck() {
  runBootCheck().then((result) => {
    window.__queltDesktopBootCheck = result;
    report("report_boot_check", { result });
  });
}
