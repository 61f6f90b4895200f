// Binary frames: a 32-bit little-endian head length, the UTF-8 JSON head, then the payload.

function encodeFrame(head, parts) {
  const headBytes = utf8Encode(JSON.stringify(head));
  const payload = (parts || []).map(asBytes);
  let total = 4 + headBytes.length;
  for (const part of payload) total += part.length;
  const frame = new Uint8Array(total);
  new DataView(frame.buffer).setUint32(0, headBytes.length, true);
  frame.set(headBytes, 4);
  let at = 4 + headBytes.length;
  for (const part of payload) {
    frame.set(part, at);
    at += part.length;
  }
  return frame;
}

// Splits a reply frame into {header, bytes}; bytes is a view of the payload.
function decodeFrame(bytes) {
  if (bytes.length < 4) throw new Error("store frame too short");
  const headLength = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, true);
  if (4 + headLength > bytes.length) throw new Error("store frame truncated");
  const header = JSON.parse(utf8Decode(bytes.subarray(4, 4 + headLength)));
  return { header, bytes: bytes.subarray(4 + headLength) };
}
