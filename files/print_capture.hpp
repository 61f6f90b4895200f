// The commands print_pdf and capture_view. Neither job is done on this platform: print_pdf
// checks the document and keeps it as a file in the print folder, capture_view checks its
// rectangle; then both end with a fixed error.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "files/records.hpp"

namespace quelt::files {

inline constexpr const char *kPrintFolder = "quelt-print";
// The Base64 length of 200 MiB.
inline constexpr std::size_t kMaxPdfBase64Bytes = 279'620'268;

// The decoded PDF: size check (texts longer than `limit` are refused before anything else),
// trim, canonical Base64, "%PDF-" within the first 1,024 bytes.
Result<Bytes> pdf_from_base64(std::string_view base64, std::size_t limit = kMaxPdfBase64Bytes);

// '/', ':', '\' and the control characters U+0000-U+001F and U+007F-U+009F become '_'.
std::string sanitize_file_name(std::string_view name);

// The print's file name: cleaned, trimmed, at most 120 characters, "document" when empty, with
// ".pdf" added unless it already ends so (in any letter case).
std::string print_file_name(std::string_view name);

// The user's temporary folder, asked for only once the document has passed its checks.
using TempFolder = std::function<Result<std::filesystem::path>()>;

// Checks and stores the document in `<temp folder>/quelt-print/<ms>/`, after removing the
// folders of earlier prints; always ends with an error text.
Error print_pdf(std::string_view name, std::string_view base64, const TempFolder &temp_folder);

// "invalid region" or "screenshots are only implemented on macOS".
Error capture_view(const Region &region);

}  // namespace quelt::files
