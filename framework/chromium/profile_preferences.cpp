/*
 * Edits the browser's Preferences JSON: reads the whole file, changes one member and hands the new
 * text to replace_file_synced. Errors in reading or parsing return before anything is written.
 */
#include "framework/chromium/profile_preferences.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/file_io.hpp"
#include "base/json_parse.hpp"

namespace quelt::framework::chromium {

namespace {

// The browser's preferences of a long-used profile stay well below this.
constexpr std::size_t kPreferencesLimit = 32 * 1024 * 1024;

}  // namespace

Status turn_translation_off(const std::filesystem::path &profile_dir) {
  const std::filesystem::path folder = profile_dir / "Default";
  const std::filesystem::path file = folder / "Preferences";
  // Makes only the last folder, so profile_dir itself must exist already.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error("cannot create " + folder.string() + ": " + std::strerror(errno));
  auto read = read_file_limited(file, kPreferencesLimit, LastLink::refuse);
  if (!read) return make_error(file.string() + ": " + read.error());
  // The ordered type keeps the members in the file's order when they are written back.
  nlohmann::ordered_json preferences = nlohmann::ordered_json::object();
  if (!read->missing) {
    const std::string_view text(reinterpret_cast<const char *>(read->bytes.data()),
                                read->bytes.size());
    auto parsed = json_io::parse_ordered_json(text);
    if (!parsed) return make_error(file.string() + ": " + parsed.error());
    if (!parsed->is_object()) return make_error(file.string() + ": not a JSON object");
    preferences = std::move(*parsed);
  }
  // operator[] adds a null member when there is none; that, or any other value that is not an
  // object, becomes an empty object.
  auto &translate = preferences["translate"];
  if (!translate.is_object()) translate = nlohmann::ordered_json::object();
  auto enabled = translate.find("enabled");
  // Already off, so the file is not rewritten.
  if (enabled != translate.end() && *enabled == false) return {};
  translate["enabled"] = false;
  // Invalid UTF-8 in a string is written as U+FFFD; the default handler would throw.
  return replace_file_synced(
      file, preferences.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
      0600);
}

}  // namespace quelt::framework::chromium
