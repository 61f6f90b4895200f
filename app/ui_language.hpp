// The UI language as the application core names it; the state and its rules live in
// platform/ui_language.hpp, where every subsystem can reach them.
#pragma once

#include "app/ui_language_tag.hpp"
#include "platform/ui_language.hpp"

namespace quelt::app {

using platform::current_ui_language;
using platform::effective_ui_language;
using platform::kUiLanguageFileName;
using platform::load_ui_language;
using platform::localized;
using platform::read_language_file_text;
using platform::set_ui_language;
using platform::ui_language_state;
using platform::UiLanguageState;

}  // namespace quelt::app
