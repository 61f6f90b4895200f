// The language tag rules as the application core names them; they live in
// platform/ui_language_tag.hpp.
#pragma once

#include "platform/ui_language_tag.hpp"

namespace quelt::app {

using platform::effective_ui_language;
using platform::kLanguageNotChosen;
using platform::kUiLanguageCodes;
using platform::parse_language_tag;
using platform::system_language_tag;
using platform::system_ui_language;
using platform::ui_language_code;
using platform::UiLanguage;

}  // namespace quelt::app
