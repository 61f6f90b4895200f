// The process-wide UI language and its file `ui-language` in the app data folder. Every layer
// above the platform reads the effective language here.
//
// Readers never wait: the chosen index is an atomic byte. Changes are serialised by one lock
// that covers both the in-memory change and the write of the file, so the file always ends up
// with the code of the last change. When a save fails the choice holds for this run, and choosing
// the same language again retries the save.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "platform/ui_language_tag.hpp"

namespace quelt::platform {

inline constexpr const char *kUiLanguageFileName = "ui-language";

class UiLanguageState {
 public:
  // `system_tag` gives the system's preferred language tag (absent: none); it is asked each
  // time the effective language is needed.
  explicit UiLanguageState(std::function<std::optional<std::string>()> system_tag);

  // 0..7, or 255 while no language is chosen.
  UiLanguage current() const { return chosen_.load(std::memory_order_acquire); }

  // The index texts are shown in (chosen, else the system's, else English).
  UiLanguage effective() const;

  // Sets the chosen language (0..7; other values are ignored) and stores it in `folder` (created
  // when missing). Returns true when the effective language changed. A failed save is logged as a
  // warning and leaves the choice in force for this run.
  bool set(const std::filesystem::path &folder, UiLanguage index);

  // Reads the file of `folder` into the chosen language: 255 when it is missing, unreadable,
  // not UTF-8 or blank; otherwise parse_language_tag of its trimmed text. Logs nothing.
  void load(const std::filesystem::path &folder);

 private:
  std::function<std::optional<std::string>()> system_tag_;
  std::atomic<UiLanguage> chosen_{kLanguageNotChosen};
  // Whether the file holds the current choice; its lock is held through every change.
  Guarded<bool> saved_{LockRank::kUiLanguageChange, true};
};

// The process-wide state, with the system language read from the locale environment.
UiLanguageState &ui_language_state();

UiLanguage current_ui_language();
UiLanguage effective_ui_language();
bool set_ui_language(const std::filesystem::path &app_data_folder, UiLanguage index);
void load_ui_language(const std::filesystem::path &app_data_folder);

// The entry of a text table (one entry per UI language, in index order) for the effective
// language.
template <class T>
const T &localized(const std::array<T, 8> &table) {
  return table[effective_ui_language()];
}

// The text of a language file read as a language: absent for a blank text or one that is not
// valid UTF-8; otherwise parse_language_tag of the text without surrounding white space.
std::optional<UiLanguage> read_language_file_text(std::string_view text);

}  // namespace quelt::platform
