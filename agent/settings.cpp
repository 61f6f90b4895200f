#include "agent/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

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
  static constexpr Field<AgentSettings> fields[] = {
      defaulted<&AgentSettings::allowed, read_list<read_as<AllowedProgram>>>("allowed"),
      defaulted<&AgentSettings::record_payloads, read_flag>("recordPayloads"),
  };
  if (value.kind() != JsonKind::Object) return Error{"agent settings: not an object"};
  return read_record(value, "AgentSettings", fields, out);
}

namespace {

constexpr const char *kTarget = "quelt_desktop_lib::agent::bridge";
namespace fs = std::filesystem;

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Status write_all(int fd, const std::string &text) {
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error{os_error(n < 0 ? errno : EIO)};
    p += n;
    left -= static_cast<size_t>(n);
  }
  return Status();
}

}  // namespace

Result<AgentSettings> parse_agent_settings(std::string_view text) {
  return json_io::read_text_with<json_io::read_as<AgentSettings>>(text,
                                                                  json_io::ByteOrderMark::Refuse);
}

Result<std::string> agent_settings_text(const AgentSettings &settings) {
  json_io::OrderedJson allowed = json_io::OrderedJson::array();
  for (const auto &program : settings.allowed) {
    auto value = write_json(program);
    if (!value.ok()) return std::move(value).take_error();
    allowed.push_back(std::move(value).value());
  }
  json_io::OrderedJson root = json_io::OrderedJson::object();
  root["allowed"] = std::move(allowed);
  root["recordPayloads"] = settings.record_payloads;
  return json_io::dump_pretty(root);
}

AgentSettings load_agent_settings(const fs::path &folder) {
  fs::path file = folder / kSettingsFileName;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return AgentSettings{};
  std::string problem;
  std::ifstream in(file, std::ios::binary);
  if (!in || fs::is_directory(file, ec)) {
    problem = "cannot be read";
  } else {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      problem = "cannot be read";
    } else {
      auto parsed = parse_agent_settings(text);
      if (parsed.ok()) return std::move(parsed).value();
      problem = "is not valid (" + parsed.error() + ")";
    }
  }
  fs::path bad = folder / (std::string(kSettingsFileName) + ".bad");
  fs::rename(file, bad, ec);
  QLOG_WARN(kTarget, "{} {}; kept as {}, the defaults are used", file.string(), problem,
            ec ? std::string("(it could not be renamed)") : bad.string());
  return AgentSettings{};
}

Status save_agent_settings(const fs::path &folder, const AgentSettings &settings) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error{ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
  auto text = agent_settings_text(settings);
  if (!text.ok()) return std::move(text).take_error();
  fs::path file = folder / kSettingsFileName;
  fs::path tmp = folder / (std::string(kSettingsFileName) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{os_error(errno)};
  Status written = write_all(fd, *text);
  if (written.ok() && ::fchmod(fd, 0600) != 0) written = Error{os_error(errno)};
  if (written.ok() && ::fsync(fd) != 0) written = Error{os_error(errno)};
  if (::close(fd) != 0 && written.ok()) written = Error{os_error(errno)};
  if (!written.ok()) return written;
  if (::rename(tmp.c_str(), file.c_str()) != 0) return Error{os_error(errno)};
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Status();
}

}  // namespace quelt::agent
