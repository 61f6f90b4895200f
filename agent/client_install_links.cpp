/*
 * Builds the links through which Cursor, LM Studio and VS Code are asked to add the server, and
 * passes a link to the desktop's opener. Each link carries a small JSON record with the shim path,
 * percent-encoded so that it stays one piece of the query. Opening first asks whether the link's
 * scheme has a handler.
 */
#include "agent/client_install_links.hpp"

#include <fmt/format.h>

#include "agent/client_entry_read.hpp"
#include "agent/client_registry.hpp"
#include "base/bytes.hpp"
#include "base/json_write.hpp"

namespace quelt::agent {

// Works on bytes, not characters: "a/b=" becomes "a%2Fb%3D", and a two-byte UTF-8 letter becomes
// two "%XX" groups.
std::string percent_encode_all(std::string_view text) {
  std::string out;
  // Three bytes per input byte is the worst case, so the string does not grow again while it is
  // filled.
  out.reserve(text.size() * 3);
  for (char ch : text) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (keep)
      out += ch;
    else
      out += fmt::format("%{:02X}", static_cast<unsigned char>(ch));
  }
  return out;
}

std::optional<std::string> client_install_link(std::string_view id,
                                               const std::filesystem::path &shim) {
  if (id == "vscode") return "vscode:mcp/install?" + percent_encode_all(vscode_server_json(shim));
  std::string_view base;
  if (id == "cursor")
    base = "cursor://anysphere.cursor-deeplink/mcp/install?";
  else if (id == "lmstudio")
    base = "lmstudio://add_mcp?";
  else
    return std::nullopt;
  json_io::OrderedJson record = json_io::OrderedJson::object();
  record["command"] = shim.native();
  record["args"] = json_io::OrderedJson::array();
  // Base64 text may contain "+", "/" and "=", which have meanings of their own in a query, hence
  // the percent-encoding on top of it.
  std::string config = base64_encode(as_bytes(json_io::dump_compact(record)));
  return std::string(base) + "name=" + std::string(kServerEntryName) +
         "&config=" + percent_encode_all(config);
}

Status open_client_link(std::string_view link, const platform::LinkOpener &opener,
                        const platform::SchemeQuery &query) {
  auto colon = link.find(':');
  // Only a definite "no handler" stops here; when the desktop cannot tell, the opener is tried
  // anyway, as it is for a link without a colon.
  if (colon != std::string_view::npos &&
      platform::scheme_has_handler(query, link.substr(0, colon)) == false)
    return make_error(std::string(platform::kNoAppForLink));
  return platform::open_link_with(opener, link);
}

}  // namespace quelt::agent
