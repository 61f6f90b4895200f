/*
 * Keeps the chosen UI language in memory and in a small file, and works out the language to show.
 * load fills the state from the file, set changes both under the lock of saved_, and effective
 * falls back to the system's tag while nothing is chosen. File text is checked as UTF-8 and
 * trimmed here, then handed to parse_language_tag. The free functions at the end forward to one
 * shared UiLanguageState.
 */
#include "platform/ui_language.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/file_io.hpp"
#include "base/log.hpp"
#include "base/result.hpp"

namespace quelt::platform {
namespace {

// A language file holds two letters; anything far larger is not one.
constexpr std::size_t kMaxLanguageFileSize = 64 * 1024;

// Decodes one UTF-8 sequence at `i`; false when the bytes are not valid UTF-8.
bool next_code_point(std::string_view s, size_t &i, char32_t &cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int extra = 0;
  // The range allowed for the next continuation byte. Some lead bytes narrow it for the first one:
  // E0 and F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse values above
  // U+10FFFF.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    return false;
  }
  for (int k = 1; k <= extra; ++k) {
    // A sequence cut off by the end of the text is invalid.
    if (i + k >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lower || b > upper) return false;
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  i += extra + 1;
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

Status write_language_file(const std::filesystem::path &folder, UiLanguage index) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return make_error(ec.message());
  // Replaced whole, so that a crash during the write leaves the previous choice.
  return replace_file_synced(folder / kUiLanguageFileName, ui_language_code(index));
}

std::optional<std::string> read_language_file(const std::filesystem::path &path) {
  auto file = read_file_limited(path, kMaxLanguageFileSize);
  if (!file.ok() || file->missing) return std::nullopt;
  return std::string(file->bytes.begin(), file->bytes.end());
}

}  // namespace

std::optional<UiLanguage> read_language_file_text(std::string_view text) {
  // Validate the whole text and find the first and last code points that are not white space.
  size_t begin = std::string_view::npos, end = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    char32_t cp = 0;
    if (!next_code_point(text, i, cp)) return std::nullopt;
    if (!is_white_space(cp)) {
      if (begin == std::string_view::npos) begin = start;
      // i already stands behind the decoded code point, so end is exclusive: for " de\n" begin is
      // 1 and end is 3, which leaves "de".
      end = i;
    }
  }
  if (begin == std::string_view::npos) return std::nullopt;
  return parse_language_tag(text.substr(begin, end - begin));
}

UiLanguageState::UiLanguageState(std::function<std::optional<std::string>()> system_tag)
    : system_tag_(std::move(system_tag)) {}

UiLanguage UiLanguageState::effective() const {
  // Read once, so the test and the result use the same value even if another thread changes the
  // choice in between.
  const UiLanguage chosen = current();
  if (chosen != kLanguageNotChosen) return effective_ui_language(chosen, std::nullopt);
  return effective_ui_language(chosen, system_tag_());
}

bool UiLanguageState::set(const std::filesystem::path &folder, UiLanguage index) {
  if (index >= kUiLanguageCodes.size()) return false;
  // Taken before the exchange and held until return, so two concurrent changes reach the file in
  // the same order as they reach chosen_.
  auto file_saved = saved_.lock();
  const UiLanguage previous = chosen_.exchange(index, std::memory_order_acq_rel);
  // With an earlier failed save the flag is false, and the same index goes on to be written again.
  if (index == previous && *file_saved) return false;
  auto saved = write_language_file(folder, index);
  *file_saved = saved.ok();
  if (!saved.ok()) {
    QLOG_WARN("quelt_desktop_lib::locale", "saving the UI language failed: {}", saved.error());
  }
  if (index == previous) return false;  // a retried save; nothing shown changes
  // Until now the system's language was shown, so a first choice equal to it changes nothing on
  // screen: German chosen on a German system returns false.
  if (previous == kLanguageNotChosen) return index != system_ui_language(system_tag_());
  return true;
}

void UiLanguageState::load(const std::filesystem::path &folder) {
  UiLanguage value = kLanguageNotChosen;
  if (auto text = read_language_file(folder / kUiLanguageFileName)) {
    if (auto parsed = read_language_file_text(*text)) value = *parsed;
  }
  // The flag becomes true even when no file was found. A later set still writes, because a valid
  // index differs from the "not chosen" value.
  auto file_saved = saved_.lock();
  chosen_.store(value, std::memory_order_release);
  *file_saved = true;
}

UiLanguageState &ui_language_state() {
  // Built on first use; C++ makes this initialisation run once even when several threads arrive
  // together.
  static UiLanguageState state([] { return system_language_tag(); });
  return state;
}

UiLanguage current_ui_language() {
  return ui_language_state().current();
}
UiLanguage effective_ui_language() {
  return ui_language_state().effective();
}
bool set_ui_language(const std::filesystem::path &folder, UiLanguage index) {
  return ui_language_state().set(folder, index);
}
void load_ui_language(const std::filesystem::path &folder) {
  ui_language_state().load(folder);
}

}  // namespace quelt::platform
