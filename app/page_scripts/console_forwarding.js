// Console forwarding: page errors and warnings reach the shell's log.

function isErrorValue(value) {
  return value instanceof Error || Object.prototype.toString.call(value) === "[object Error]";
}

function logPartText(value) {
  if (isErrorValue(value)) return `${value.name}: ${value.message}${value.stack ? `\n${value.stack}` : ""}`;
  if (typeof value === "string") return value;
  try {
    const text = JSON.stringify(value, (key, inner) =>
      isErrorValue(inner) ? { name: inner.name, message: inner.message, stack: inner.stack } : inner,
    );
    if (text !== undefined) return text;
  } catch (_) {
    // Falls through to the plain text form.
  }
  try {
    return String(value);
  } catch (_) {
    return Object.prototype.toString.call(value);
  }
}

function logMessage(parts) {
  return Array.from(parts, logPartText).join(" ");
}

function shellLog(level, parts) {
  let message;
  try {
    message = logMessage(parts);
  } catch (_) {
    return;
  }
  report("shell_log", { level, message });
}

function installConsoleForwarding() {
  for (const level of ["error", "warn"]) {
    const previous = console[level];
    console[level] = function (...args) {
      shellLog(level, args);
      return previous.apply(this, args);
    };
  }
  window.addEventListener("error", (event) => {
    shellLog("error", ["uncaught", event.message, `${event.filename}:${event.lineno}`]);
  });
  window.addEventListener("unhandledrejection", (event) => {
    shellLog("error", ["unhandled rejection", event.reason]);
  });
}
