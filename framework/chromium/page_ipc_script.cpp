#include "framework/chromium/page_ipc_script.hpp"

#include "framework/chromium/request_routing.hpp"
#include "framework/invoke.hpp"

namespace quelt::framework::chromium {

std::string page_ipc_script() {
  // The page cannot swap the functions this object uses: they are taken when the document
  // starts, before any page script runs.
  std::string script = R"JS((function () {
  if (window.top !== window) return;
  var fetchFn = window.fetch.bind(window);
  var parse = JSON.parse, stringify = JSON.stringify;
  var textOf = Function.prototype.call.bind(Response.prototype.text);
  var isView = ArrayBuffer.isView, ArrayBufferCtor = ArrayBuffer;
  var prefix = location.origin + "@PREFIX@";
  function invoke(command, args) {
    var kind = "json", body;
    if (args instanceof ArrayBufferCtor || isView(args)) {
      kind = "bytes";
      body = args;
    } else {
      body = stringify(args === undefined ? {} : args);
    }
    var url = prefix + kind + "/" + encodeURIComponent(String(command));
    return fetchFn(url, { method: "POST", body: body, cache: "no-store", credentials: "omit" })
      .then(function (response) {
        return textOf(response).then(function (text) {
          var value;
          try { value = text === "" ? null : parse(text); } catch (e) { value = text; }
          if (response.status === 200) return value;
          throw value;
        });
      });
  }
  Object.defineProperty(window, "@GLOBAL@", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";
  auto put = [&](std::string_view key, std::string_view value) {
    for (auto at = script.find(key); at != std::string::npos; at = script.find(key, at))
      script.replace(at, key.size(), value);
  };
  put("@PREFIX@", kInvokePathPrefix);
  put("@GLOBAL@", kPageIpcGlobal);
  return script;
}

std::string top_level_only(std::string_view source) {
  std::string out = "if (window.top === window) {\n";
  out += source;
  out += "\n}\n";
  return out;
}

}  // namespace quelt::framework::chromium
