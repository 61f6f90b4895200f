// The eight UI languages, reading language tags, and the system's preferred language on Linux.
// Pure rules without state; the process-wide choice lives in platform/ui_language.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace quelt::platform {

// Index of a UI language; every text table of the shell has eight entries in this order.
using UiLanguage = uint8_t;
inline constexpr UiLanguage kLanguageNotChosen = 255;
inline constexpr std::array<std::string_view, 8> kUiLanguageCodes = {"en", "de", "es", "fr",
                                                                     "it", "nb", "nl", "pl"};

// The two-letter code of an index 0..7; empty for any other value.
std::string_view ui_language_code(UiLanguage index);

// Reads the language part of a tag ("de-AT", "NB_no", "nn", "pt-BR") as an index 0..7. The
// part before the first '-' or '_' is lower-cased; "no" and "nn" read as "nb"; anything that is
// not one of the eight codes gives 0 (English). Never fails.
UiLanguage parse_language_tag(std::string_view tag);

// The user's preferred language tag from the locale environment: the first non-empty of
// LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG, with the codeset (".UTF-8") and the
// modifier ("@euro") removed. Absent when none is set.
std::optional<std::string> system_language_tag(const Env &env = process_env());

// The index of the system's language: parse_language_tag of the tag, 0 when there is none.
UiLanguage system_ui_language(const std::optional<std::string> &tag);

// The language a text is shown in: the chosen one when there is one (0..7), else the system's.
UiLanguage effective_ui_language(UiLanguage chosen, const std::optional<std::string> &system_tag);

}  // namespace quelt::platform
