// print_pdf's checks of the document and the name, the print folder it leaves, and
// capture_view's region bounds; both end with their fixed errors.
#include "files/print_capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "tests/files/files_fixture.hpp"

namespace quelt::files {
namespace {

using namespace testing;

// Builds a document of size bytes with the signature at offset and returns it as Base64. Keep
// offset + 5 <= size: nearer the end the text grows beyond size, and an offset past the end
// throws.
std::string pdf_at(size_t size, size_t offset) {
  std::string doc(size, 'x');
  doc.replace(offset, 5, "%PDF-");
  return base64_encode(as_bytes(doc));
}

TEST(PdfFromBase64, FindsTheSignatureOnlyWithinTheFirst1024Bytes) {
  struct Row {
    std::string base64;
    std::string expect;  // "" for success
  };
  const std::string kNotPdf = "only PDFs can be printed";
  // The whole five-byte signature has to fit into the first 1024 bytes: at offset 1019 it ends at
  // 1024 and passes, at 1020 it would end at 1025 and fails. The 600-byte row puts it at the very
  // end of a document shorter than that window.
  const std::vector<Row> rows = {
      {pdf_at(2000, 0), ""},
      {pdf_at(2000, 1019), ""},
      {pdf_at(2000, 1020), kNotPdf},
      {pdf_at(600, 595), ""},
      {base64_encode(as_bytes("%PDF")), kNotPdf},
      {base64_encode(as_bytes("")), kNotPdf},
      {" \r\n\t" + pdf_at(10, 0) + "\n\xE3\x80\x80", ""},  // white space (U+3000 too) trimmed
  };
  for (const auto &row : rows) {
    auto pdf = pdf_from_base64(row.base64);
    if (row.expect.empty()) {
      EXPECT_TRUE(pdf.ok()) << row.base64.substr(0, 40) << ": " << pdf.error();
    } else {
      ASSERT_FALSE(pdf.ok());
      EXPECT_EQ(pdf.error(), row.expect);
    }
  }
  // Faults of the Base64 text are the decoder's own.
  std::string inner = pdf_at(30, 0);
  // Trimming touches only the ends, so a line break inside the text reaches the decoder. The other
  // two texts fail for a length of 7, which is no multiple of four, and for a character outside
  // the alphabet.
  inner.insert(8, "\n");
  for (const std::string &bad : {inner, std::string("JVBERi0"), std::string("JVBERi0*")}) {
    auto pdf = pdf_from_base64(bad);
    ASSERT_FALSE(pdf.ok()) << bad;
    EXPECT_TRUE(pdf.error().starts_with("invalid base64")) << pdf.error();
  }
}

TEST(PdfFromBase64, RefusesTextsOverTheLimitBeforeDecoding) {
  // Base64 turns each started group of 3 bytes into 4 characters: 209715200 bytes make 69905067
  // groups, so 279620268 characters.
  EXPECT_EQ(kMaxPdfBase64Bytes, ((std::size_t{200} << 20) + 2) / 3 * 4)
      << "the Base64 length of 200 MiB";
  // Passing a small limit tests the boundary without building a text of hundreds of megabytes.
  const std::size_t limit = 64;
  // Exactly at the limit passes the size check and reaches the decoder.
  std::string text(limit, '=');
  // Padding alone is no valid Base64, so the decoder's error proves that the size check let the
  // text through.
  auto at_limit = pdf_from_base64(text, limit);
  ASSERT_FALSE(at_limit.ok());
  EXPECT_TRUE(at_limit.error().starts_with("invalid base64")) << at_limit.error();
  // 48 bytes are 16 full groups of 3, giving 64 characters without padding.
  const std::string pdf = pdf_at(48, 0);
  ASSERT_EQ(pdf.size(), limit);
  EXPECT_TRUE(pdf_from_base64(pdf, limit).ok());
  // One byte more is refused, even white space that trimming would remove.
  for (const std::string &over : {text + ' ', pdf + '\n'})
    EXPECT_EQ(pdf_from_base64(over, limit).error(), "the PDF is larger than 200 MB");
}

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(PrintFileName, CleansTrimsCutsAndAddsTheExtension) {
  // The cut to 120 characters leaves the extension out and counts characters, not bytes: "ä" and
  // 119 "o" remain. The result must also fit 255 bytes: 83 three-byte characters and ".pdf" make
  // 253, and one more would make 256; with four-byte characters 62 fit, making 252. An extension
  // already there keeps its case.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "document.pdf"},
      {" \t ", "_.pdf"},  // the tab is cleaned before trimming
      {"   ", "document.pdf"},
      {"Report.PDF", "Report.PDF"},
      {"report.pdf ", "report.pdf"},
      {"a/b:c\\d", "a_b_c_d.pdf"},
      {"\n\n", "__.pdf"},
      {"x\xC2\x85y\x7Fz", "x_y_z.pdf"},
      {"\tname", "_name.pdf"},
      {std::string(200, 'L'), std::string(120, 'L') + ".pdf"},
      {std::string(130, 'L') + ".pdf", std::string(120, 'L') + ".pdf"},
      {"ä" + std::string(130, 'o'), "ä" + std::string(119, 'o') + ".pdf"},
      {"what?*<>|", "what?*<>|.pdf"},
      // 120 characters but more bytes than a file name may hold: cut to 255 bytes whole.
      {repeat("漢", 100), repeat("漢", 83) + ".pdf"},
      {repeat("漢", 100) + ".PDF", repeat("漢", 83) + ".PDF"},
      {repeat("😀", 120), repeat("😀", 62) + ".pdf"},
  };
  for (const auto &[name, expect] : rows) EXPECT_EQ(print_file_name(name), expect) << name;
}

// The callable holds a reference to tmp, so it must not outlive the TempDir it was made from.
TempFolder in(const TempDir &tmp) {
  return [&tmp]() -> Result<fs::path> { return tmp.path(); };
}

TEST(PrintPdf, KeepsTheLatestPrintAndEndsWithTheFixedError) {
  TempDir tmp("print");
  const fs::path folder = tmp / "quelt-print";
  // The print folder starts with three kinds of entry: a loose file and a link, whose target must
  // survive, and a numbered folder like one from an earlier print, which must go.
  put_file(folder / "stray.txt", "stays");
  put_file(folder / "123" / "old.pdf", "old");
  fs::create_directories(tmp / "elsewhere");
  put_file(tmp / "elsewhere" / "keep.txt", "keep");
  put_link(folder / "linked", tmp / "elsewhere");

  const std::string doc = "%PDF-1.7 body";
  // A name of 100 CJK characters (300 bytes) is stored under a name the file system takes.
  EXPECT_EQ(print_pdf(repeat("漢", 100), base64_encode(as_bytes(doc)), in(tmp)).message,
            "printing PDFs is only implemented on macOS");
  Error done = print_pdf("My: Report?", base64_encode(as_bytes(doc)), in(tmp));
  EXPECT_EQ(done.message, "printing PDFs is only implemented on macOS");
  std::vector<fs::path> prints;
  // is_directory follows links, so "linked" would be counted as a print without the second test.
  for (const auto &e : fs::directory_iterator(folder))
    if (e.is_directory() && !e.is_symlink()) prints.push_back(e.path());
  // Two prints ran, so the second one also removed the folder of the first.
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_NE(prints[0].filename(), "123");
  // stoll throws if the name does not start with a number, so this also checks the form of the
  // folder's name.
  EXPECT_GT(std::stoll(prints[0].filename()), 1'700'000'000'000LL);
  EXPECT_EQ(file_text(prints[0] / "My_ Report?.pdf"), doc);
  EXPECT_EQ(file_text(folder / "stray.txt"), "stays");
  EXPECT_EQ(file_text(tmp / "elsewhere" / "keep.txt"), "keep") << "links are not followed";

  // A bad document touches nothing.
  EXPECT_EQ(print_pdf("x", base64_encode(as_bytes("nope")), in(tmp)).message,
            "only PDFs can be printed");
  // The document is checked before older prints are cleared, so a refused one leaves the last
  // print in place.
  EXPECT_TRUE(fs::exists(prints[0]));
}

TEST(PrintPdf, AFileInThePlaceOfThePrintFolderFailsWithTheSystemText) {
  TempDir tmp("print");
  put_file(tmp / "quelt-print", "in the way");
  // The system's error comes back instead of the fixed macOS text, so the folder is prepared
  // before that final answer.
  Error failed = print_pdf("x", base64_encode(as_bytes("%PDF-")), in(tmp));
  EXPECT_EQ(failed.message, "Not a directory (os error 20)");
}

TEST(CaptureView, ChecksTheRegionThenEndsWithTheFixedError) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string kDone = "screenshots are only implemented on macOS";
  const std::string kInvalid = "invalid region";
  struct Row {
    Region region;
    std::string expect;
  };
  // Both position values may run from -20000 to 20000 and both sizes from 1 to 20000, ends
  // included; fractions are fine. -0.0 equals 0, so it passes as a position but is too small as a
  // size. NaN compares false with everything, so a check that only looks for values outside the
  // range would let it through.
  const std::vector<Row> rows = {
      {{-20000, 20000, 1, 20000}, kDone}, {{-0.0, -0.0, 1, 1}, kDone},
      {{0.5, 0.5, 1.5, 2.5}, kDone},      {{0, 0, 0.5, 1}, kInvalid},
      {{0, 0, 1, 20000.5}, kInvalid},     {{-20000.01, 0, 1, 1}, kInvalid},
      {{0, 20000.01, 1, 1}, kInvalid},    {{0, 0, -0.0, 1}, kInvalid},
      {{0, 0, 1, -0.0}, kInvalid},        {{nan, 0, 1, 1}, kInvalid},
      {{0, 0, inf, 1}, kInvalid},         {{0, -inf, 1, 1}, kInvalid},
  };
  for (const auto &row : rows)
    EXPECT_EQ(capture_view(row.region).message, row.expect)
        << row.region.x << " " << row.region.y << " " << row.region.width << " "
        << row.region.height;
}

}  // namespace
}  // namespace quelt::files
