/*
 * Maps language tags to indexes into kUiLanguageCodes and finds the system's tag in the locale
 * variables. A tag that matches no code gives index 0, so parsing has no failure result.
 */
#include "platform/ui_language_tag.hpp"

namespace quelt::platform {

std::string_view ui_language_code(UiLanguage index) {
  return index < kUiLanguageCodes.size() ? kUiLanguageCodes[index] : std::string_view();
}

UiLanguage parse_language_tag(std::string_view tag) {
  // "pt-BR" and "pt_BR" both give "pt"; without a separator end is npos and the whole tag is
  // taken.
  const size_t end = tag.find_first_of("-_");
  std::string part(tag.substr(0, end));
  if (part.empty()) return 0;
  for (char &c : part)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only ASCII letters can form one of the codes, so a byte count of two is what matters.
  if (part.size() != 2) return 0;
  // Both codes share the entry for "nb".
  if (part == "no" || part == "nn") part = "nb";
  for (size_t i = 0; i < kUiLanguageCodes.size(); ++i)
    if (kUiLanguageCodes[i] == part) return static_cast<UiLanguage>(i);
  return 0;
}

std::optional<std::string> system_language_tag(const Env &env) {
  for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = env(name);
    if (!value || value->empty()) continue;
    std::string_view text(*value);
    // ":de:en" gives "de"; a value of colons alone falls through to the next variable.
    if (std::string_view(name) == "LANGUAGE") {
      // A colon-separated list of preferences: the first non-empty entry counts.
      while (!text.empty() && text.front() == ':') text.remove_prefix(1);
      text = text.substr(0, text.find(':'));
      if (text.empty()) continue;
    }
    // Drops the encoding and modifier: "de_DE.UTF-8" becomes "de_DE".
    text = text.substr(0, text.find_first_of(".@"));
    return std::string(text);
  }
  return std::nullopt;
}

UiLanguage system_ui_language(const std::optional<std::string> &tag) {
  return tag ? parse_language_tag(*tag) : UiLanguage{0};
}

UiLanguage effective_ui_language(UiLanguage chosen, const std::optional<std::string> &system_tag) {
  // The "not chosen" value lies outside the table and so leads to the system's language.
  if (chosen < kUiLanguageCodes.size()) return chosen;
  return system_ui_language(system_tag);
}

}  // namespace quelt::platform
