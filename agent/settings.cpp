/*
 * Reads the agent access settings from JSON into records and writes them back. Loading passes the
 * file's bytes through parse_agent_settings and the field tables of from_json; a failure on the
 * way is logged and gives default settings, so the caller gets no error to handle. Saving builds
 * the complete text first and touches the settings file in the last step, so a failed conversion
 * leaves the old file as it was.
 */
#include "agent/settings.hpp"

#include "base/file_io.hpp"
#include "base/json_kinds.hpp"
#include "base/json_record.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"

namespace quelt::agent {

// The reader of one always-allowed program: all five keys required, other keys ignored.
Status from_json(const json_io::JsonView &value, AllowedProgram &out) {
  using namespace json_io;
  static constexpr Field<AllowedProgram> fields[] = {
      required<&AllowedProgram::name, read_text>("name"),
      required<&AllowedProgram::path, read_path>("path"),
      required<&AllowedProgram::signer_name, read_text>("signerName"),
      required<&AllowedProgram::signer_id, read_text>("signerId"),
      required<&AllowedProgram::added_at, read_u64>("addedAt"),
  };
  return read_record(value, "AllowedProgram", fields, out);
}

Status from_json(const json_io::JsonView &value, AgentSettings &out) {
  using namespace json_io;
  // An absent key keeps the member's default: {} reads as an empty list with payload recording
  // off.
  static constexpr Field<AgentSettings> fields[] = {
      defaulted<&AgentSettings::allowed, read_list<read_as<AllowedProgram>>>("allowed"),
      defaulted<&AgentSettings::record_payloads, read_flag>("recordPayloads"),
  };
  if (value.kind() != JsonKind::Object) return make_error("agent settings: not an object");
  return read_record(value, "AgentSettings", fields, out);
}

namespace {

constexpr const char *kTarget = "quelt_desktop_lib::agent::bridge";
namespace fs = std::filesystem;
// The settings file is small (switches and the always-allowed programs); a larger one is
// not ours and is set aside like any other file that cannot be read.
constexpr std::size_t kMaxSettingsFileBytes = 4u << 20;

}  // namespace

Result<AgentSettings> parse_agent_settings(std::string_view text) {
  // A text that starts with a byte order mark is refused, so load_agent_settings sets such a file
  // aside.
  return json_io::read_text_with<json_io::read_as<AgentSettings>>(text,
                                                                  json_io::ByteOrderMark::Refuse);
}

Result<std::string> agent_settings_text(const AgentSettings &settings) {
  json_io::OrderedJson allowed = json_io::OrderedJson::array();
  for (const auto &program : settings.allowed) {
    // One program that cannot be written fails the whole text instead of being left out.
    QUELT_TRY(value, write_json(program));
    allowed.push_back(std::move(value));
  }
  json_io::OrderedJson root = json_io::OrderedJson::object();
  // Keys other than these two are ignored on reading, so the next save drops them from the file.
  root["allowed"] = std::move(allowed);
  root["recordPayloads"] = settings.record_payloads;
  return json_io::dump_pretty(root);
}

AgentSettings load_agent_settings(const fs::path &folder) {
  fs::path file = folder / kSettingsFileName;
  std::error_code ec;
  // symlink_status does not follow links: a link to a missing target counts as present and goes on
  // to be set aside.
  if (!fs::exists(fs::symlink_status(file, ec))) return AgentSettings{};
  std::string problem;
  auto read = read_file_limited(file, kMaxSettingsFileBytes);
  if (!read.ok()) {
    problem = "cannot be read (" + read.error() + ")";
  } else if (read->missing) {
    problem = "cannot be read";
  } else {
    auto parsed = parse_agent_settings(
        std::string_view(reinterpret_cast<const char *>(read->bytes.data()), read->bytes.size()));
    if (parsed.ok()) return std::move(parsed).value();
    problem = "is not valid (" + parsed.error() + ")";
  }
  fs::path bad = folder / (std::string(kSettingsFileName) + ".bad");
  // Once renamed, the text is out of reach of the next save, and the next load finds no file and
  // gives the defaults without a warning.
  fs::rename(file, bad, ec);
  QLOG_WARN(kTarget, "{} {}; kept as {}, the defaults are used", file.string(), problem,
            ec ? std::string("(it could not be renamed)") : bad.string());
  return AgentSettings{};
}

Status save_agent_settings(const fs::path &folder, const AgentSettings &settings) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return make_error(os_error_text(ec.value()));
  QUELT_TRY(text, agent_settings_text(settings));
  return replace_file_synced(folder / kSettingsFileName, text, 0600);
}

}  // namespace quelt::agent
