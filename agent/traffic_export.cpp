/*
 * Writes the bridge's traffic document to a newly named file and remembers where it went. The time
 * of the export goes into the file name, and LastExport guards the remembered path with a lock of
 * its own.
 */
#include "agent/traffic_export.hpp"

#include <algorithm>
#include <system_error>

#include "agent/bridge_views.hpp"
#include "agent/traffic_log.hpp"
#include "base/file_io.hpp"
#include "platform/folders.hpp"

namespace quelt::agent {

// Colons are not allowed in Windows file names, and replacing the dot leaves only the one before
// the extension. Time 0, redacted JSON, gives
// quelt-agent-log-1970-01-01T00-00-00-000Z-redacted.json.
std::string export_file_name(std::uint64_t at_ms, bool ndjson, bool redact) {
  std::string stamp = iso_time_from_ms(at_ms);
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  std::replace(stamp.begin(), stamp.end(), '.', '-');
  return "quelt-agent-log-" + stamp + (redact ? "-redacted" : "") + (ndjson ? ".ndjson" : ".json");
}

Result<std::filesystem::path> export_folder(const platform::Env &env) {
  if (auto downloads = platform::downloads_dir(env); downloads.ok()) {
    // A fresh account may not have the folder yet; it is the desktop's place for downloads.
    std::error_code ec;
    // With the error code overload a failure does not throw; the path is returned either way.
    std::filesystem::create_directories(*downloads, ec);
    return std::move(downloads).value();
  }
  if (auto profile = platform::profile_dir(env); profile.ok()) return std::move(profile).value();
  return make_error("unknown path");
}

Result<std::filesystem::path> export_traffic_log(Bridge &bridge, LastExport &last,
                                                 std::string_view format, bool redact,
                                                 const std::filesystem::path &folder) {
  const bool ndjson = format == "ndjson";
  const std::string text = export_traffic_document(bridge, ndjson, redact);
  const std::filesystem::path path = folder / export_file_name(now_ms(), ndjson, redact);
  if (Status written = write_new_file_synced(path, text.data(), text.size()); !written.ok())
    return make_error(path.string() + ": " + written.error());
  *last.path.lock() = path;
  // Reached only after a successful write, so a failed export keeps the earlier path.
  return path;
}

std::optional<std::filesystem::path> last_export_path(LastExport &last) {
  return *last.path.lock();
}

}  // namespace quelt::agent
