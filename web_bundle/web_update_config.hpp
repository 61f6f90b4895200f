// The built-in web-update source: manifest URL and verifying keys, fixed when the program is
// built. A build configured for tests (QUELT_TEST_BUILD) also reads the environment variables
// QUELT_WEB_UPDATE_MANIFEST_URL, QUELT_WEB_UPDATE_KEYS (comma-separated Base64 keys) and
// QUELT_WEB_UPDATE_CA_FILE, which then replace the built-in values; a release build never does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web_bundle/web_build.hpp"
#include "web_bundle/web_fetch.hpp"

namespace quelt::web_bundle {

// The source from the manifest URL and key texts: none (with the warning "web updates: no valid
// public key, updates are off") when no key text decodes to 32 bytes.
std::optional<WebUpdateSource> make_web_update_source(const std::string &manifest_url,
                                                      const std::vector<std::string> &key_texts);

// The built-in source (see above).
std::optional<WebUpdateSource> default_web_update_config();

// The fetcher for web-bundle requests, trusting the configured root authorities.
std::shared_ptr<WebFetcher> default_web_fetcher();

}  // namespace quelt::web_bundle
