/*
 * Looks up UI texts by language and fills in their placeholders. Lookups return views into the
 * constant tables, while fill_text builds a new string from such a view and the values.
 */
#include "shell_update/update_texts.hpp"

namespace quelt::shell_update {

std::string_view text_of(const TextTable &table, LanguageIndex language) {
  // std::array does no bounds check in operator[], so an index such as 8 is turned into 0 first.
  return table[language < table.size() ? language : 0];
}

UpdateTexts update_texts(LanguageIndex language) {
  if (language >= kLanguageCodes.size()) language = 0;
  return UpdateTexts{text_of(kIdleLabel, language),
                     text_of(kCheckingLabel, language),
                     text_of(kDialogTitle, language),
                     text_of(kCheckRunning, language),
                     text_of(kRestartButton, language),
                     text_of(kReloadButton, language),
                     text_of(kDownloadsButton, language),
                     text_of(kLaterButton, language),
                     language};
}

// Works in one pass from left to right: "(<version>)" with "2.0" copies "(", appends the value,
// drops the nine marker characters and copies ")". Inserted values are not scanned again, so an
// error text containing "<version>" stays as it is.
std::string fill_text(std::string_view text, std::string_view version, std::string_view installed,
                      std::string_view error) {
  struct Slot {
    std::string_view marker;
    std::string_view value;
  } const slots[] = {{"<version>", version}, {"<installed>", installed}, {"<error>", error}};
  std::string out;
  while (!text.empty()) {
    auto open = text.find('<');
    out.append(text.substr(0, open));
    if (open == std::string_view::npos) break;
    text.remove_prefix(open);
    bool filled = false;
    for (const auto &slot : slots) {
      if (text.starts_with(slot.marker)) {
        out.append(slot.value);
        text.remove_prefix(slot.marker.size());
        filled = true;
        break;
      }
    }
    // A "<" that starts no known marker is copied alone and skipped; without that step the loop
    // would find it forever.
    if (!filled) {
      out.push_back('<');
      text.remove_prefix(1);
    }
  }
  return out;
}

std::string check_failed_text(LanguageIndex language, std::string_view error) {
  return fill_text(text_of(kCheckFailed, language), {}, {}, error);
}

std::string install_failed_text(LanguageIndex language, std::string_view error) {
  return fill_text(text_of(kInstallFailed, language), {}, {}, error);
}

}  // namespace quelt::shell_update
