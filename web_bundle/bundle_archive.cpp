/*
 * Unpacks a zip archive in two passes over its central directory. The first pass parses the
 * directory by hand to get the names byte for byte; the second walks the same entries through
 * libzip, which supplies the metadata and the decompressed data. The two are joined by entry
 * index, so the path written to disk comes from the checked raw name, while libzip's version of
 * the name serves only for messages. Every entry is checked before its own output is created, but
 * earlier entries are already on disk by then.
 */
#include "web_bundle/bundle_archive.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <fstream>
#include <memory>

#include "base/file_io.hpp"

namespace quelt::web_bundle {

namespace {

// Reads an n-byte little-endian number, n at most 8. The bytes 34 12 (hex) are taken from the last
// to the first: v is 0x12, then 0x1234.
std::uint64_t le(const std::uint8_t *p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The buffer is allocated before anything is read, so callers must bound `size` first. A short
// read counts as an error, never as a partial result.
Result<std::vector<std::uint8_t>> read_at(std::ifstream &in, std::uint64_t offset,
                                          std::uint64_t size) {
  std::vector<std::uint8_t> buf(size);
  // An earlier read may have left the stream in a failed state, in which seekg would do nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char *>(buf.data()), static_cast<std::streamsize>(size));
  if (!in || static_cast<std::uint64_t>(in.gcount()) != size)
    return make_error("Not a zip archive");
  return buf;
}

// The directory's size is a number from the file itself; this caps the memory that read_at
// allocates for it at 512 MiB.
constexpr std::uint64_t kMaxCentralDirectory = 512ull << 20;

}  // namespace

Result<std::vector<std::string>> read_raw_entry_names(const std::filesystem::path &zip_path) {
  std::ifstream in(zip_path, std::ios::binary);
  if (!in) return make_error(os_error_text(errno));
  in.seekg(0, std::ios::end);
  const std::uint64_t file_size = static_cast<std::uint64_t>(in.tellg());
  if (file_size < 22) return make_error("Not a zip archive");
  // The end record has 22 fixed bytes and a comment whose length is a 16-bit field, so it starts
  // within the last 22 + 65535 = 65557 bytes.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535);
  QUELT_TRY(tail, read_at(in, file_size - tail_size, tail_size));
  std::optional<std::uint64_t> eocd;
  // Searches backwards, so the signature nearest the end of the file wins. With a tail of 100
  // bytes i starts at 79 and the first pass sees 78, the last place where 22 bytes still fit.
  for (std::uint64_t i = tail_size - 22 + 1; i-- > 0;) {
    const std::uint8_t *p = tail.data() + i;
    if (p[0] == 'P' && p[1] == 'K' && p[2] == 5 && p[3] == 6) {
      eocd = i;
      break;
    }
  }
  if (!eocd) return make_error("Not a zip archive");
  const std::uint8_t *e = tail.data() + *eocd;
  std::uint64_t entries = le(e + 10, 2), cd_size = le(e + 12, 4), cd_offset = le(e + 16, 4);
  // A field filled with ones means that the real value is in the ZIP64 end record. A 20-byte
  // locator directly before the ordinary end record gives that record's offset.
  if (entries == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    // `eocd` counts from the start of the tail; the locator has to be found by its position in the
    // file.
    const std::uint64_t eocd_abs = file_size - tail_size + *eocd;
    if (eocd_abs < 20) return make_error("Not a zip archive");
    QUELT_TRY(loc, read_at(in, eocd_abs - 20, 20));
    const std::uint8_t *l = loc.data();
    if (!(l[0] == 'P' && l[1] == 'K' && l[2] == 6 && l[3] == 7))
      return make_error("Not a zip archive");
    QUELT_TRY(z, read_at(in, le(l + 8, 8), 56));
    const std::uint8_t *zp = z.data();
    if (!(zp[0] == 'P' && zp[1] == 'K' && zp[2] == 6 && zp[3] == 6))
      return make_error("Not a zip archive");
    entries = le(zp + 32, 8);
    cd_size = le(zp + 40, 8);
    cd_offset = le(zp + 48, 8);
  }
  // The order matters: once cd_offset is known not to exceed file_size, the subtraction cannot
  // wrap, whereas adding offset and size could overflow.
  if (cd_size > kMaxCentralDirectory || cd_offset > file_size || cd_size > file_size - cd_offset)
    return make_error("Not a zip archive");
  QUELT_TRY(cd, read_at(in, cd_offset, cd_size));
  std::vector<std::string> names;
  std::uint64_t pos = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    // 46 is the fixed part of a directory header. This check also stops the loop when `entries`
    // claims more headers than the directory holds.
    if (pos + 46 > cd_size) return make_error("Not a zip archive");
    const std::uint8_t *h = cd.data() + pos;
    if (!(h[0] == 'P' && h[1] == 'K' && h[2] == 1 && h[3] == 2))
      return make_error("Not a zip archive");
    std::uint64_t name_len = le(h + 28, 2), extra_len = le(h + 30, 2), comment_len = le(h + 32, 2);
    if (pos + 46 + name_len > cd_size) return make_error("Not a zip archive");
    names.emplace_back(reinterpret_cast<const char *>(h + 46), name_len);
    // The extra field and comment are skipped without a bounds check here; when another entry
    // follows, the check at the top of the loop catches a position past the end.
    pos += 46 + name_len + extra_len + comment_len;
  }
  return names;
}

// Splits the name first and judges it afterwards, so climbing out is reported ahead of a merely
// odd path. "a//./b" gives "a/b"; "a/../b" has depths 1, 0, 1 and is not plain; "a/../../b"
// reaches -1 and leaves the bundle.
Result<std::string> check_entry_name(std::string_view raw, std::string_view shown) {
  auto leaves = [&] {
    return make_error(fmt::format("web bundle entry {} leaves the bundle", shown));
  };
  auto not_plain = [&] {
    return make_error(fmt::format("web bundle entry {} is not a plain path", shown));
  };
  if (raw.find('\0') != std::string_view::npos) return leaves();
  if (!raw.empty() && (raw.front() == '/' || raw.front() == '\\')) return leaves();
  if (raw.size() >= 2 && raw[1] == ':' &&
      ((raw[0] >= 'a' && raw[0] <= 'z') || (raw[0] >= 'A' && raw[0] <= 'Z')))
    return leaves();
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `<=` allows one last, empty part after a trailing separator; start then becomes size + 1 and
  // ends the loop.
  while (start <= raw.size()) {
    std::size_t end = raw.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view part = raw.substr(start, end - start);
    // A "." is kept only as the first part, so that "./a" is refused below while "a/./b" passes.
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    start = end + 1;
  }
  long depth = 0;
  for (auto part : parts) {
    if (part == "..") {
      if (--depth < 0) return leaves();
    } else if (part != ".") {
      ++depth;
    }
  }
  if (parts.empty()) return not_plain();
  std::string joined;
  for (auto part : parts) {
    if (part == "." || part == "..") return not_plain();
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

// A failure part way leaves the entries unpacked so far in `target`, and the caller has to discard
// them.
Status unpack_bundle(const std::filesystem::path &zip_path, const std::filesystem::path &target) {
  QUELT_TRY(raw_names, read_raw_entry_names(zip_path));
  int err = 0;
  // zip_discard closes the archive without writing anything back.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
      zip_open(zip_path.c_str(), ZIP_RDONLY, &err), &zip_discard);
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return make_error(text);
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // Raw names are looked up by libzip's index. With differing counts, the name checked could
  // belong to another entry than the data written.
  if (count < 0 || static_cast<std::uint64_t>(count) != raw_names.size())
    return make_error("web bundle archive has an inconsistent central directory");
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  if (ec) return make_error(os_error_text(ec.value()));

  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    const char *name_c = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (!name_c) return make_error(zip_strerror(archive.get()));
    const std::string shown = name_c;
    const std::string &raw = raw_names[index];
    zip_stat_t st;
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &st) != 0)
      return make_error(zip_strerror(archive.get()));
    // The `valid` bits tell which fields of `st` libzip has filled in.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return make_error(fmt::format("web bundle entry {} is encrypted", shown));
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
        st.comp_method != ZIP_CM_DEFLATE)
      return make_error(fmt::format(
          "web bundle entry {} uses a compression method other than stored or deflate", shown));

    QUELT_TRY(relative, check_entry_name(raw, shown));
    const std::filesystem::path out = target / relative;
    // Tested on the raw name because check_entry_name drops the trailing separator.
    if (!raw.empty() && (raw.back() == '/' || raw.back() == '\\')) {
      std::filesystem::create_directories(out, ec);
      if (ec) return make_error(os_error_text(ec.value()));
      continue;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // Entries made on Unix keep the file mode in the upper 16 bits. 0xA1FF0000 shifted gives octal
    // 0120777, and the type mask leaves 0120000, a symbolic link.
    if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000)
      return make_error(fmt::format("web bundle entry {} is a symlink", shown));

    // An archive need not list a folder before the files in it, or at all.
    std::filesystem::create_directories(out.parent_path(), ec);
    if (ec) return make_error(os_error_text(ec.value()));
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(
        zip_fopen_index(archive.get(), index, 0), &zip_fclose);
    if (!entry) return make_error(zip_strerror(archive.get()));
    // Replace whatever is there; O_NOFOLLOW keeps a link planted by an earlier entry from
    // redirecting the write (entries cannot be links, but the check costs nothing).
    std::filesystem::remove(out, ec);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return make_error(os_error_text(errno));
    std::vector<char> buf(256 * 1024);
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buf.data(), buf.size());
      if (n < 0) {
        std::string text = zip_error_strerror(zip_file_get_error(entry.get()));
        ::close(fd);
        return make_error(text);
      }
      if (n == 0) break;
      const char *p = buf.data();
      zip_int64_t left = n;
      // write may accept fewer bytes than asked, so the rest is offered again.
      while (left > 0) {
        ssize_t w = ::write(fd, p, static_cast<size_t>(left));
        if (w < 0) {
          if (errno == EINTR) continue;
          // Saved first, since close may overwrite errno.
          int e = errno;
          ::close(fd);
          return make_error(os_error_text(e));
        }
        p += w;
        left -= w;
      }
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) return make_error(os_error_text(errno));
  }
  return {};
}

}  // namespace quelt::web_bundle
