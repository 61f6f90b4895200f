// The command bridge: the framework's page-side IPC object and the frame call.

// The framework installs this global before the native-shell script runs; it offers
// invoke(command, args) where args is a plain object, a byte array (sent as a raw body) or a
// text (a binary body in Base64).
const IPC_GLOBAL = "__queltIpc";

function ipcObject() {
  const ipc = window[IPC_GLOBAL];
  return ipc && typeof ipc.invoke === "function" ? ipc : null;
}

function invoke(command, args) {
  const ipc = ipcObject();
  if (!ipc) return Promise.reject(new Error("the Quelt IPC is not available"));
  try {
    return args === undefined ? ipc.invoke(command) : ipc.invoke(command, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

// A report that the page sends on its own: its failure is of no interest to anyone.
function report(command, args) {
  invoke(command, args).catch(() => {});
}

// Binary frames go out as Base64 text on the main origin and as raw bytes elsewhere, except
// the frames of callers that move bulk bytes (`rawBody` below): those go as raw bytes
// everywhere, which the IPC global carries without a text form on the page and, for bodies the
// bulk road takes, without Base64 at all.
let framesAsBase64 = false;

function setFrameForm(hostname) {
  framesAsBase64 = hostname === "quelt.localhost";
}

function sentBody(frame) {
  return framesAsBase64 ? bytesToBase64(frame) : frame;
}

async function frameCall(command, head, parts, rawBody) {
  const frame = encodeFrame(head, parts);
  const reply = await invoke(command, rawBody === true ? frame : sentBody(frame));
  if (reply === null || reply === undefined) return { header: null, bytes: new Uint8Array(0) };
  return decodeFrame(replyBytes(reply));
}
