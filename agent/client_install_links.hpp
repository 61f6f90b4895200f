// The install links of the agent clients that add an MCP server themselves after asking the
// user (Cursor, VS Code, LM Studio), and handing such a link to the desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/link_opener.hpp"
#include "platform/scheme_handler.hpp"

namespace quelt::agent {

// Every byte but ASCII letters and digits as "%XX" (upper-case hex).
std::string percent_encode_all(std::string_view text);

// "cursor": cursor://anysphere.cursor-deeplink/mcp/install?name=quelt-desktop&config=<c>
// "lmstudio": lmstudio://add_mcp?name=quelt-desktop&config=<c>
//   where <c> is the percent-encoded Base64 of {"command":<shim>,"args":[]};
// "vscode": vscode:mcp/install?<percent-encoded vscode_server_json>.
// Nothing for any other id.
std::optional<std::string> client_install_link(std::string_view id,
                                               const std::filesystem::path &shim);

// Blocking: hands the link to the desktop's opener, after checking that an application is
// registered for its scheme (when the desktop can tell). Fails with "no app is registered for
// this link; is the client installed?" when none is, or with the opener's error.
Status open_client_link(std::string_view link,
                        const platform::LinkOpener &opener = platform::default_link_opener(),
                        const platform::SchemeQuery &query = platform::default_scheme_query());

}  // namespace quelt::agent
