/*
 * Decides where a paused request goes and extracts the parts of it that a handler needs.
 * route_request splits the URL, lets hosts outside localhost continue, finds the owning scheme
 * through serving_scheme, and then separates page calls from requests to serve. The functions
 * share no state; the registered schemes are passed in on each call.
 */
#include "framework/chromium/request_routing.hpp"

#include <algorithm>
#include <cctype>

#include "base/bytes.hpp"
#include "framework/served_origin.hpp"

namespace quelt::framework::chromium {

// One trailing dot is dropped, since "app.localhost." names the same host. The comparison is
// exact, so the host must come in lower case; ".localhost" with nothing before it does not match.
bool is_localhost_name(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view kSuffix = ".localhost";
  return host == "localhost" ||
         (host.size() > kSuffix.size() && host.substr(host.size() - kSuffix.size()) == kSuffix);
}

std::optional<std::string> serving_scheme(const UrlParts &parts,
                                          const std::vector<std::string> &schemes) {
  if (parts.scheme != "http" || parts.port) return std::nullopt;
  return scheme_serving_host(parts.host, schemes);
}

// "a%2Fb" gives "a/b" and "%4" gives none. A "+" stays a plus sign.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits are checked first, as stoi would throw on a non-digit and accept a single digit
    // such as the one in "4z".
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return std::nullopt;
    out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

Route route_request(std::string_view method, std::string_view url,
                    const std::vector<std::string> &schemes) {
  auto parts = split_url(url);
  if (!parts) return {Route::Continue};
  if (!is_localhost_name(parts->host)) return {Route::Continue};
  auto scheme = serving_scheme(*parts, schemes);
  if (!scheme) return {Route::Fail};
  const std::string_view path = parts->path;
  // The invoke path is reserved on a scheme's own origin, whose pages call through it; on the
  // sub-hosts (hosted apps, relay) it is a path like any other, served by the scheme handler.
  const bool invoke_origin = parts->host == *scheme + ".localhost";
  if (invoke_origin && path.substr(0, kInvokePathPrefix.size()) == kInvokePathPrefix) {
    // There the reserved path never reaches a scheme handler, whatever the method.
    std::string_view rest = path.substr(kInvokePathPrefix.size());
    // The split is made before decoding, so an escaped slash stays in the command: "json/a%2Fb" is
    // kind "json" and command "a/b".
    auto slash = rest.find('/');
    if (method != "POST" || slash == std::string_view::npos || !parts->query.empty())
      return {Route::Fail};
    std::string_view kind = rest.substr(0, slash);
    auto command = percent_decode(rest.substr(slash + 1));
    if ((kind != "json" && kind != "bytes") || !command || command->empty()) return {Route::Fail};
    return {Route::Invoke, *scheme, *command, kind == "json"};
  }
  return {Route::Serve, *scheme};
}

// A matching name whose value is not a string is passed over, and the search goes on.
std::optional<std::string> header_value(const nlohmann::json &headers, std::string_view name) {
  if (!headers.is_object()) return std::nullopt;
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    const std::string &key = it.key();
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) {
                     return std::tolower(static_cast<unsigned char>(a)) ==
                            std::tolower(static_cast<unsigned char>(b));
                   }) &&
        it->is_string())
      return it->get<std::string>();
  }
  return std::nullopt;
}

// Whatever `body` held is discarded. On false it may contain the bytes of earlier entries, so the
// caller must not use it.
bool request_body(const nlohmann::json &request, std::vector<std::uint8_t> &body) {
  body.clear();
  auto entries = request.find("postDataEntries");
  if (entries != request.end() && entries->is_array() && !entries->empty()) {
    for (const auto &entry : *entries) {
      auto bytes = entry.find("bytes");
      // An entry without bytes adds nothing and is not an error.
      if (bytes == entry.end()) continue;
      if (!bytes->is_string() ||
          !base64_decode_append(bytes->get_ref<const std::string &>(), body).ok())
        return false;
    }
    return true;
  }
  if (auto data = request.find("postData"); data != request.end() && data->is_string()) {
    const std::string &text = data->get_ref<const std::string &>();
    body.assign(text.begin(), text.end());
  }
  return true;
}

}  // namespace quelt::framework::chromium
