/*
 * Checks and stores a PDF for printing, and checks the region of a screenshot. print_pdf decodes
 * the data, derives a file name that fits the file system, clears out earlier prints and writes
 * the file into a new folder named after the current time. Both print_pdf and capture_view return
 * an Error on every path, so a caller learns from the text how far the request got. The only state
 * kept between calls is the print folder on disk.
 */
#include "files/print_capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "base/file_io.hpp"
#include "files/beneath.hpp"
#include "files/control_text.hpp"

namespace quelt::files {

namespace {

constexpr std::string_view kPdfSignature = "%PDF-";
constexpr std::size_t kSignatureWindow = 1024;
constexpr std::size_t kMaxStemChars = 120;
// The longest file name the file systems take, in bytes.
constexpr std::size_t kMaxFileNameBytes = 255;
constexpr double kCoordinateLimit = 20'000;

// The UTF-8 forms of the Unicode white-space characters.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Unicode white space removed from both ends.
std::string_view trim_white_space(std::string_view text) {
  // Repeats until a whole pass removes nothing, because one removal can uncover a character listed
  // earlier in the table: for a space followed by a tab, the first pass takes the space and the
  // second the tab.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (auto space : kWhiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
    }
  }
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (auto space : kWhiteSpace) {
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

// The first `count` characters (code points) of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  // Stops at the lead byte of the character after the last wanted one, so that one keeps its
  // continuation bytes: "aéb" with a count of 2 stops at byte 3 and gives "aé".
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (seen == count) break;
    ++seen;
  }
  return text.substr(0, i);
}

bool ends_with_pdf(std::string_view name) {
  // Keeps the subtraction below from wrapping around on short names.
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return tail == ".pdf";
}

// Removes the folders of earlier prints; what cannot be listed or removed stays, silently.
void empty_print_folder(const std::filesystem::path &folder) {
  auto dir = open_root(folder.native());
  if (!dir.ok()) return;
  const int fd = dir.value.get();
  (void)for_each_entry(fd, [&](const std::string &name, const struct stat &st) {
    // Loose files directly in the print folder are left alone.
    if (S_ISDIR(st.st_mode)) (void)remove_tree_at(fd, name);
    return 0;
  });
}

}  // namespace

Result<Bytes> pdf_from_base64(std::string_view base64, std::size_t limit) {
  // Measures the base64 text before anything is decoded. Four characters carry three bytes, so a
  // limit of 400 admits at most 300 bytes of PDF.
  if (base64.size() > limit) return make_error("the PDF is larger than 200 MB");
  QUELT_TRY(bytes, base64_decode(trim_white_space(base64)));
  // The signature may be preceded by other bytes, but must lie wholly within the window: offset
  // 1019 is the last at which its five bytes fit.
  std::string_view head = as_text(bytes).substr(0, kSignatureWindow);
  if (head.find(kPdfSignature) == std::string_view::npos)
    return make_error("only PDFs can be printed");
  return std::move(bytes);
}

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Plain char may be signed; without the cast the bytes of "é" could be negative and pass for
    // control characters.
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == ':' || c == '\\') {
      out += '_';
    } else if (c == 0xC2 && i + 1 < name.size() && has_control_character(name.substr(i, 2))) {
      out += '_';  // U+0080-U+009F: two bytes, one character
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string print_file_name(std::string_view name) {
  // Cleaning comes before trimming, so a leading tab becomes "_" and stays, while a leading space
  // is trimmed away.
  std::string cleaned = sanitize_file_name(name);
  std::string stem(first_chars(trim_white_space(cleaned), kMaxStemChars));
  if (stem.empty()) stem = "document";
  // The extension is judged after the cut to 120 characters: 126 letters plus ".pdf" lose their
  // own extension and get a new one, 124 characters in all.
  std::string file = ends_with_pdf(stem) ? stem : stem + ".pdf";
  if (file.size() <= kMaxFileNameBytes) return file;
  // 120 characters can take up to 480 bytes: the part before the extension is cut to fit, on
  // a character boundary.
  const std::string extension = file.substr(file.size() - 4);
  std::string_view base = std::string_view(file).substr(0, file.size() - 4);
  // `base` is longer than `keep` here, so base[keep] is in range. With 120 four-byte characters,
  // `keep` starts at 251, steps back to the lead byte at 248, and the name ends up 252 bytes long.
  std::size_t keep = kMaxFileNameBytes - extension.size();
  while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  return std::string(base.substr(0, keep)) + extension;
}

Error print_pdf(std::string_view name, std::string_view base64, const TempFolder &temp_folder) {
  QUELT_TRY(pdf, pdf_from_base64(base64));
  const std::string file_name = print_file_name(name);
  QUELT_TRY(temp, temp_folder());
  const std::filesystem::path folder = temp / kPrintFolder;
  // Must run before the new folder is made, or it would remove that one too. It comes after
  // decoding, so a refused PDF leaves earlier prints untouched.
  empty_print_folder(folder);

  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // A clock set before 1970 gives the folder name "0".
  const std::filesystem::path print = folder / std::to_string(now < 0 ? 0 : now);
  std::error_code ec;
  std::filesystem::create_directories(print, ec);
  if (ec) return make_error(os_error_text(ec.value()));
  const std::filesystem::path file = print / file_name;
  QUELT_CHECK(write_new_file_synced(file, pdf.data(), pdf.size()));
  // The written file stays in its folder until a later print clears it.
  return make_error("printing PDFs is only implemented on macOS");
}

Error capture_view(const Region &r) {
  auto coordinate = [](double v) { return std::isfinite(v) && std::fabs(v) <= kCoordinateLimit; };
  auto extent = [](double v) { return std::isfinite(v) && v >= 1 && v <= kCoordinateLimit; };
  if (!coordinate(r.x) || !coordinate(r.y) || !extent(r.width) || !extent(r.height))
    return make_error("invalid region");
  return make_error("screenshots are only implemented on macOS");
}

}  // namespace quelt::files
