// Update prompts shown by the shell's hooks, and the boot-complete report.

const UPDATE_PROMPT_ID = "quelt-desktop-update";
const promptState = { rebuild: null };

const UPDATE_PROMPT_STYLE =
  "position:fixed;left:50%;bottom:24px;transform:translateX(-50%);z-index:2147483647;display:flex;gap:12px;" +
  "align-items:center;padding:10px 14px;border-radius:12px;background:#18213a;color:#fff;" +
  "font:14px/1.4 system-ui,-apple-system,'Segoe UI',sans-serif;box-shadow:0 8px 24px rgba(0,0,0,.25)";
const PROMPT_BUTTON_STYLE = "font:inherit;border:0;border-radius:8px;padding:6px 12px;cursor:pointer;";

function removeUpdatePrompt() {
  const existing = document.getElementById(UPDATE_PROMPT_ID);
  if (existing) existing.remove();
}

function showUpdatePrompt(messageKey, buttonKey, version, action) {
  const build = () => {
    removeUpdatePrompt();
    const prompt = document.createElement("div");
    prompt.id = UPDATE_PROMPT_ID;
    prompt.setAttribute("role", "status");
    prompt.style.cssText = UPDATE_PROMPT_STYLE;
    const text = document.createElement("span");
    text.textContent = uiText(UPDATE_PROMPT_TEXTS, messageKey, { v: String(version) });
    const act = document.createElement("button");
    act.type = "button";
    act.textContent = uiText(UPDATE_PROMPT_TEXTS, buttonKey);
    act.style.cssText = `${PROMPT_BUTTON_STYLE}background:#8fa8ff;color:#0f1424`;
    act.addEventListener("click", () => {
      promptState.rebuild = null;
      prompt.remove();
      action();
    });
    const later = document.createElement("button");
    later.type = "button";
    later.textContent = uiText(UPDATE_PROMPT_TEXTS, "later");
    later.style.cssText = `${PROMPT_BUTTON_STYLE}background:transparent;color:#fff`;
    later.addEventListener("click", () => {
      promptState.rebuild = null;
      prompt.remove();
    });
    prompt.append(text, act, later);
    document.body.appendChild(prompt);
  };
  promptState.rebuild = build;
  build();
}

function defineReadOnlyGlobal(name, value) {
  Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: false });
}

function installUpdatePrompts() {
  let bootReported = false;
  window.addEventListener("wextaldb-quelt:boot-complete", () => {
    if (bootReported) return;
    bootReported = true;
    report("report_boot_complete");
  });
  onRelabel(() => {
    if (promptState.rebuild && document.getElementById(UPDATE_PROMPT_ID)) promptState.rebuild();
  });
  defineReadOnlyGlobal("__queltDesktopUpdateReady", (version) =>
    showUpdatePrompt("ready", "reload", version, () => invoke("relaunch_web")),
  );
  defineReadOnlyGlobal("__queltDesktopShellUpdateReady", (version) =>
    showUpdatePrompt("shellReady", "restart", version, () =>
      invoke("install_shell_update").catch((error) => console.error("[quelt-desktop] shell update failed", error)),
    ),
  );
  defineReadOnlyGlobal("__queltDesktopShellUpdateAvailable", (version) =>
    showUpdatePrompt("available", "download", version, () => invoke("open_shell_downloads")),
  );
}
