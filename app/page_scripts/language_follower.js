// The UI-language follower: a change of the root element's lang is reported to the shell and
// relabels the page's own UI. The lang that the document is parsed with is not reported.

function installLanguageFollower() {
  const observer = new MutationObserver((records) => {
    const root = document.documentElement;
    if (!root || !records.some((record) => record.target === root)) return;
    const code = takePageLanguage(root.getAttribute("lang"));
    if (code !== null) report("ui_language", { language: code });
  });
  observer.observe(document, { attributes: true, attributeFilter: ["lang"], subtree: true });
}
