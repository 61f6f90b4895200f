/*
 * Builds the web-update source and its fetcher from text settings that each pass through the
 * test-build lookup. The key list is split at commas and decoded, and a source comes out only if
 * at least one key decodes. Callers must expect nullopt, which means that updates are off.
 */
#include "web_bundle/web_update_config.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "base/test_setting.hpp"

namespace quelt::web_bundle {

namespace {

std::string setting(const char *env_name, const char *built_in) {
  return test_build_setting(env_name, built_in);
}

// Empty pieces are dropped: "a,,b," gives "a" and "b", and an empty text gives no keys. After the
// last piece `start` becomes size() + 1, which ends the loop.
std::vector<std::string> split_keys(const std::string &text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<WebUpdateSource> make_web_update_source(const std::string &manifest_url,
                                                      const std::vector<std::string> &key_texts) {
  auto keys = decode_base64_keys(key_texts);
  if (keys.empty()) {
    QLOG_WARN("quelt_desktop_lib::ota", "web updates: no valid public key, updates are off");
    return std::nullopt;
  }
  return WebUpdateSource{manifest_url, std::move(keys)};
}

std::optional<WebUpdateSource> default_web_update_config() {
  return make_web_update_source(
      setting("QUELT_WEB_UPDATE_MANIFEST_URL", QUELT_WEB_UPDATE_MANIFEST_URL),
      split_keys(setting("QUELT_WEB_UPDATE_KEYS", QUELT_WEB_UPDATE_KEYS)));
}

std::shared_ptr<WebFetcher> default_web_fetcher() {
  CurlFetcherSettings settings;
  settings.ca_file = setting("QUELT_WEB_UPDATE_CA_FILE", QUELT_WEB_UPDATE_CA_FILE);
  return make_curl_fetcher(std::move(settings));
}

}  // namespace quelt::web_bundle
