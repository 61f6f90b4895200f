/*
 * Reads a release document into a Release and decides whether a release is newer than a given
 * version. Reading stops at the first member that fails, so a caller gets either a fully checked
 * Release or one error. Both functions drop a leading "v" the same way before the version is
 * parsed.
 */
#include "shell_update/release.hpp"

#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"

namespace quelt::shell_update {

namespace {

Error invalid(std::string_view reason) {
  return make_error("invalid release document: " + std::string(reason));
}

// A member that must be a text; absent or null gives the empty text.
Result<std::string> optional_text(const nlohmann::json &object, const char *key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return invalid(std::string("`") + key + "` is not a text");
  return it->get<std::string>();
}

// Takes off one letter at most: "v0.2.0" gives "0.2.0", "vv1" gives "v1". The result points into
// the caller's text, which must outlive it.
std::string_view without_v(std::string_view version) {
  if (!version.empty() && (version.front() == 'v' || version.front() == 'V'))
    version.remove_prefix(1);
  return version;
}

}  // namespace

Result<Release> read_release_document(std::string_view text) {
  auto read = json_io::parse_json(text);
  if (!read.ok() || !read->is_object()) return invalid("not a JSON object");
  const nlohmann::json &doc = *read;
  Release release;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return invalid("no `version` text");
  release.version = std::string(without_v(version->get_ref<const std::string &>()));
  if (!manifest::SemanticVersion::parse(release.version).ok())
    return invalid("`version` is not a semantic version");
  QUELT_TRY(notes, optional_text(doc, "notes"));
  release.notes = std::move(notes);
  QUELT_TRY(date, optional_text(doc, "pub_date"));
  release.pub_date = std::move(date);

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return invalid("no `platforms` object");
  auto entry = platforms->find(std::string(kPlatformKey));
  if (entry == platforms->end() || !entry->is_object())
    return invalid("no entry for platform " + std::string(kPlatformKey));
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() ||
      !signature->is_string())
    return invalid("the platform entry needs the texts `url` and `signature`");
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  if (!release.url.starts_with("https://")) return invalid("the artifact address is not https");
  return release;
}

// Equal versions give false, so 0.2.0 is not offered to a running 0.2.0. Only `version` may be
// relied on here, since check_archive_version passes a Release with nothing else set.
bool is_newer(const Release &release, std::string_view current) {
  auto offered = manifest::SemanticVersion::parse(without_v(release.version));
  auto own = manifest::SemanticVersion::parse(without_v(current));
  if (!offered.ok() || !own.ok()) return false;
  return *offered > *own;
}

}  // namespace quelt::shell_update
