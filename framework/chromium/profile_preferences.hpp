#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace quelt::framework::chromium {

// Sets `translate.enabled` to false in the browser profile's preferences
// (<profile>/Default/Preferences) before the browser starts: the shell's pages are already in the
// language the user chose, and the browser's offer to translate them would cover their headings.
// A missing file is created with just that member; other members of an existing file are kept.
// A file that cannot be read as a JSON object is left to the browser, and the error returned.
Status turn_translation_off(const std::filesystem::path &profile_dir);

}  // namespace quelt::framework::chromium
