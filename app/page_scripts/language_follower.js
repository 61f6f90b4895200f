// The UI-language follower: a change of the root element's lang is reported to the shell and
// relabels the page's own UI. The lang that the document is parsed with is not reported, nor is
// one its own scripts set while it is still being parsed (a page stating the language it was
// written in): only a change after that is a choice of the user's.

function installLanguageFollower() {
  const observer = new MutationObserver((records) => {
    const root = document.documentElement;
    if (!root || !records.some((record) => record.target === root)) return;
    if (document.readyState === "loading") return;
    const code = takePageLanguage(root.getAttribute("lang"));
    if (code !== null) report("ui_language", { language: code });
  });
  observer.observe(document, { attributes: true, attributeFilter: ["lang"], subtree: true });
}
