// The traffic-log export: the document of the bridge written to a file in the Downloads folder
// (else the user's profile folder), its path kept in LastExport for "show in folder".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/bridge.hpp"
#include "base/result.hpp"
#include "platform/environment.hpp"

namespace quelt::agent {

// quelt-agent-log-<UTC time with ':' and '.' as '-'>[-redacted].json|ndjson
std::string export_file_name(std::uint64_t at_ms, bool ndjson, bool redact);

// The Downloads folder (made when it is missing), else the profile folder; "unknown path" when
// neither can be named.
Result<std::filesystem::path> export_folder(const platform::Env &env = platform::process_env());

// Writes the export ("ndjson" exactly chooses NDJSON, any other format JSON) into `folder` and
// records its path in `last`. Errors: "<path>: <system error>".
Result<std::filesystem::path> export_traffic_log(Bridge &bridge, LastExport &last,
                                                 std::string_view format, bool redact,
                                                 const std::filesystem::path &folder);

// The path of the last successful export, if any.
std::optional<std::filesystem::path> last_export_path(LastExport &last);

}  // namespace quelt::agent
