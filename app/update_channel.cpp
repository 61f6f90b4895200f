/*
 * Turns the desktop settings into an update channel name. The file reader loads a bounded number
 * of bytes and passes them to the text parser; both answer anything they can't use with the
 * default, so callers get no error to handle.
 */
#include "app/update_channel.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"
#include "base/log.hpp"

namespace quelt::app {

namespace {

constexpr std::size_t kSettingsLimit = 1 << 20;

}  // namespace

std::string update_channel_from_settings(std::string_view settings_text) {
  auto parsed = json_io::parse_json(settings_text);
  if (!parsed || !parsed->is_object()) return kDefaultUpdateChannel;
  const nlohmann::json &settings = *parsed;
  auto channel = settings.find("updateChannel");
  // A null field counts as absent and gives no warning, unlike a value of another type.
  if (channel == settings.end() || channel->is_null()) return kDefaultUpdateChannel;
  if (channel->is_string()) {
    const auto &text = channel->get_ref<const std::string &>();
    if (text == "beta" || text == "stable") return text;
    QLOG_WARN("quelt_desktop_lib::shell_update", "unknown update channel \"{}\", using {}", text,
              kDefaultUpdateChannel);
  } else {
    QLOG_WARN("quelt_desktop_lib::shell_update", "unknown update channel \"{}\", using {}",
              channel->dump(), kDefaultUpdateChannel);
  }
  return kDefaultUpdateChannel;
}

std::string read_update_channel(const std::filesystem::path &app_data_folder) {
  std::ifstream file(app_data_folder / kDesktopSettingsFileName, std::ios::binary);
  if (!file) return kDefaultUpdateChannel;
  // Room for one byte over the limit tells a file of exactly 1048576 bytes, which is still parsed,
  // from a longer one, which gives the default instead of being parsed cut off.
  std::string text(kSettingsLimit + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kSettingsLimit) return kDefaultUpdateChannel;
  return update_channel_from_settings(text);
}

}  // namespace quelt::app
