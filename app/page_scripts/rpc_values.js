// The value form of store requests: byte arrays travel as {"$bytes": Base64 text}.

function isPlainObject(value) {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  return Object.prototype.toString.call(value) === "[object Object]";
}

function encodeRpcValue(value) {
  if (value instanceof Uint8Array) return { $bytes: bytesToBase64(value) };
  if (Array.isArray(value)) return value.map(encodeRpcValue);
  if (isPlainObject(value)) {
    const out = {};
    for (const key of Object.keys(value)) {
      if (value[key] !== undefined) out[key] = encodeRpcValue(value[key]);
    }
    return out;
  }
  return value;
}

function decodeRpcValue(value) {
  if (Array.isArray(value)) return value.map(decodeRpcValue);
  if (isPlainObject(value)) {
    const keys = Object.keys(value);
    if (keys.length === 1 && keys[0] === "$bytes" && typeof value.$bytes === "string") {
      return base64ToBytes(value.$bytes);
    }
    const out = {};
    for (const key of keys) out[key] = decodeRpcValue(value[key]);
    return out;
  }
  return value;
}
