// Bytes, UTF-8 and Base64 on the page.
const pageTextEncoder = new TextEncoder();
const pageTextDecoder = new TextDecoder();

function utf8Encode(text) {
  return pageTextEncoder.encode(text);
}

function utf8Decode(bytes) {
  return pageTextDecoder.decode(bytes);
}

// A byte view of any binary value: typed arrays and data views are viewed where they lie,
// array buffers are viewed whole, arrays of byte values are copied.
function asBytes(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (value === null || value === undefined) return new Uint8Array(0);
  return Uint8Array.from(value);
}

const BASE64_CHUNK = 32768;

// Standard padded Base64. Uses the platform's own conversion when it has one; otherwise builds
// a binary string in chunks (a single apply over megabytes would overflow the call stack).
function bytesToBase64(bytes) {
  const view = asBytes(bytes);
  if (typeof view.toBase64 === "function") return view.toBase64();
  let binary = "";
  for (let at = 0; at < view.length; at += BASE64_CHUNK) {
    binary += String.fromCharCode.apply(null, view.subarray(at, at + BASE64_CHUNK));
  }
  return btoa(binary);
}

function base64ToBytes(text) {
  if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
  return out;
}

// A command reply that stands for bytes: the shell sends Base64 text; null means no bytes.
function replyBytes(reply) {
  if (reply === null || reply === undefined) return new Uint8Array(0);
  if (typeof reply === "string") return base64ToBytes(reply);
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  return Uint8Array.from(reply);
}

function concatBytes(parts) {
  let total = 0;
  for (const part of parts) total += part.length;
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// Cuts bytes into views of the given lengths, which must add up to the byte count exactly.
function splitBytes(bytes, lengths) {
  let declared = 0;
  for (const length of lengths) {
    if (!Number.isSafeInteger(length) || length < 0) {
      throw new Error(`Store RPC: payload has ${bytes.length} bytes, entries declare ${length}`);
    }
    declared += length;
  }
  if (declared !== bytes.length) {
    throw new Error(`Store RPC: payload has ${bytes.length} bytes, entries declare ${declared}`);
  }
  const views = [];
  let at = 0;
  for (const length of lengths) {
    views.push(bytes.subarray(at, at + length));
    at += length;
  }
  return views;
}

// A version-4 UUID from the platform's cryptographic random source, lower-case 8-4-4-4-12.
function randomUuid() {
  if (typeof crypto === "undefined" || typeof crypto.getRandomValues !== "function") {
    throw new Error("crypto.getRandomValues is not available");
  }
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
