/*
 * Turns the desktop settings file into one of two channel names and falls back to the default on
 * each problem, so callers get a usable channel without handling errors. read_update_channel
 * fetches the bytes and passes them to update_channel_from_settings, which checks the encoding,
 * decodes the JSON and compares the text. Nothing is cached, so an edited file counts from the
 * next read.
 */
#include "shell_update/update_channel.hpp"

#include <optional>

#include "base/file_io.hpp"
#include "base/json_kinds.hpp"
#include "base/json_record.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/quoted_text.hpp"
#include "base/utf8_valid.hpp"
#include "shell_update/shell_updates.hpp"

namespace quelt::shell_update {

namespace {

constexpr std::size_t kSettingsLimit = 1 << 20;

struct DesktopConfig {
  // Empty when the member is absent or null; both give the default without a log line.
  std::optional<std::string> update_channel;
};

Status from_json(const json_io::JsonView &v, DesktopConfig &out) {
  static constexpr json_io::Field<DesktopConfig> fields[] = {
      json_io::optional<&DesktopConfig::update_channel, json_io::read_text>("updateChannel")};
  // Only the object form is a settings file.
  if (v.kind() != json_io::JsonKind::Object) return make_error("not an object");
  return json_io::read_record(v, "DesktopConfig", fields, out);
}

}  // namespace

std::string update_channel_from_settings(std::string_view settings_text) {
  if (!is_valid_utf8(settings_text)) return kDefaultUpdateChannel;
  auto config = json_io::read_text_as<DesktopConfig>(settings_text);
  if (!config.ok() || !config->update_channel) return kDefaultUpdateChannel;
  const std::string &channel = *config->update_channel;
  // The match is exact: "beta" passes, while "Beta" is logged and replaced. The result becomes a
  // path segment of the release address, so no other text may get through.
  if (channel == "beta" || channel == "stable") return channel;
  QLOG_WARN(kLogTarget, "unknown update channel {}, using {}", quoted_text(channel),
            kDefaultUpdateChannel);
  return kDefaultUpdateChannel;
}

std::string read_update_channel(const std::filesystem::path &app_data_folder) {
  const auto path = app_data_folder / kDesktopSettingsFileName;
  // The user's own file, which the shell never writes: it may be a link, but only a regular
  // file is read, and never with a wait.
  auto file = read_file_limited(path, kSettingsLimit, LastLink::follow);
  if (!file.ok()) {
    QLOG_WARN(kLogTarget, "desktop settings {} cannot be read ({}), using {}", path.string(),
              file.error(), kDefaultUpdateChannel);
    return kDefaultUpdateChannel;
  }
  // A missing file gives the default quietly, without the warning an unreadable one gets.
  if (file->missing) return kDefaultUpdateChannel;
  return update_channel_from_settings(
      std::string_view(reinterpret_cast<const char *>(file->bytes.data()), file->bytes.size()));
}

}  // namespace quelt::shell_update
