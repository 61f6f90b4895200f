// The start of the native-shell script (top-level document only, once per document).

function startNativeShell() {
  if (window.top !== window) return;
  if (Object.prototype.hasOwnProperty.call(window, "WextalNativeShell") || window.WextalNativeShell) return;
  if (!ipcObject()) return;

  setFrameForm(location.hostname);
  initUiLanguage();
  installConsoleForwarding();
  installLanguageFollower();
  installServiceWorkerCleanup();
  installCorsFallback();
  installUpdatePrompts();
  installAgentTools();
  installAgentBanner();
  installFrameHelper();
  const store = createStoreLayer(storeCall);
  window.__queltDesktopStoreRequests = store.pendingRequests;

  defineReadOnlyGlobal("WextalNativeShell", buildNativeShell(store));
  whenRootExists((root) => root.classList.add("wextal-native-shell"));
  startBootCheck();
}
