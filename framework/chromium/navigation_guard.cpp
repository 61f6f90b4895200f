/*
 * Builds the text of a script that watches the top-level document's navigate events, cancels those
 * whose scheme is neither http nor https, and hands their URL to a binding.
 */
#include "framework/chromium/navigation_guard.hpp"

namespace quelt::framework::chromium {

std::string navigation_guard_script() {
  std::string script = R"JS((function () {
  if (window.top !== window || !window.navigation) return;
  var report = globalThis["@BINDING@"];
  if (typeof report !== "function") return;
  navigation.addEventListener("navigate", function (event) {
    // Downloads (a link with a download attribute) leave the document where it is.
    if (event.downloadRequest !== null && event.downloadRequest !== undefined) return;
    var url = String(event.destination.url);
    var scheme = url.slice(0, url.indexOf(":")).toLowerCase();
    // http and https documents pass the request check before they load.
    if (scheme === "http" || scheme === "https") return;
    if (!event.cancelable) return;
    event.preventDefault();
    report(url);
  });
})();)JS";
  const std::string marker = "@BINDING@";
  // The marker must stay in the text above: replace throws std::out_of_range when find returns
  // npos, and just the first occurrence is filled in.
  script.replace(script.find(marker), marker.size(), kNavigationGuardBinding);
  return script;
}

}  // namespace quelt::framework::chromium
