/*
 * Finds out which program is behind a connection and computes a content id for program files.
 * identify_client first checks that the connecting process is the relay from the given program
 * folder, then climbs to the process that started it, puts an AppImage file in place of its
 * temporary mount, and for an interpreter also notes the program one step further up. Separately,
 * SignerCache hashes a file and remembers the id under the file's stat data, so an unchanged file
 * need not be read again.
 */
#include "agent/peer.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/utf8_valid.hpp"
#include "platform/process_info.hpp"

namespace quelt::agent {

namespace fs = std::filesystem;

namespace {

// Names are compared after lowercasing and trimming, so an entry must be lowercase and must not
// end in a digit, dot or dash, or it can never match.
constexpr std::string_view kInterpreters[] = {
    "node",       "nodejs", "deno",      "bun",     "python",  "pythonw", "py",
    "ruby",       "perl",   "php",       "java",    "javaw",   "sh",      "bash",
    "zsh",        "fish",   "dash",      "ksh",     "tcsh",    "csh",     "pwsh",
    "powershell", "cmd",    "osascript", "wscript", "cscript", "env",     "electron",
    "uv",         "uvx",    "tclsh",     "lua",     "rscript"};

// Programs that adopt orphans: a parent of this name did not start the child.
constexpr std::string_view kAdopters[] = {"systemd", "init"};

}  // namespace

bool is_interpreter_name(std::string_view file_name) {
  std::string name;
  for (char c : file_name) name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  // Strips version suffixes: "Python3.11" loses "3.11" and matches "python". A name made only of
  // digits becomes empty and matches nothing.
  while (!name.empty() &&
         (name.back() == '-' || name.back() == '.' || (name.back() >= '0' && name.back() <= '9')))
    name.pop_back();
  for (auto known : kInterpreters)
    if (name == known) return true;
  return false;
}

// The outermost bundle folder wins, so /Applications/Foo.app/Contents/MacOS/bar gives "Foo".
// Otherwise the file name without its extension is used, and "?" when that is empty or not valid
// UTF-8.
std::string program_display_name(const fs::path &path) {
  for (const auto &part : path) {
    std::string s = part.string();
    if (!is_valid_utf8(s)) continue;
    // At least five characters, so a folder called just ".app" does not give an empty name.
    if (s.size() >= 5 && s.ends_with(".app")) return s.substr(0, s.size() - 4);
  }
  std::string stem = path.stem().string();
  if (!stem.empty() && is_valid_utf8(stem)) return stem;
  return "?";
}

std::string program_label(const fs::path &path) {
  return program_display_name(path) + " (" + path.string() + ")";
}

std::optional<pid_t> parent_process_id(pid_t pid) {
  auto child = platform::process_stat(pid);
  if (!child || child->parent < 5) return std::nullopt;
  auto parent = platform::process_stat(child->parent);
  // A process cannot be older than its parent. A later start means the parent's id was reused by
  // an unrelated process; equal ticks are accepted, since both may start within one tick.
  if (!parent || parent->start_ticks > child->start_ticks) return std::nullopt;
  if (auto exe = platform::process_image_path(child->parent); exe.ok())
    for (auto adopter : kAdopters)
      if (exe->filename() == adopter) return std::nullopt;
  return child->parent;
}

namespace {

// A mount point as mountinfo writes it: space, tab, line feed and backslash as octal escapes.
std::string unescape_mount_point(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs three octal digits after the backslash: \040 gives 0*64 + 4*8 + 0 = 32, a
    // space. An incomplete one is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size()) {
      auto digit = [](char c) { return c >= '0' && c <= '7'; };
      if (digit(text[i + 1]) && digit(text[i + 2]) && digit(text[i + 3])) {
        out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                        (text[i + 3] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Whether `dir` is the mount point of a FUSE file system in the mountinfo text ("<id> <parent>
// <dev> <root> <mount point> <options> [<optional>...] - <type> <source> <options>").
bool is_fuse_mount_point(std::string_view table, const fs::path &dir) {
  size_t at = 0;
  while (at < table.size()) {
    size_t end = table.find('\n', at);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(at, end - at);
    at = end + 1;
    std::vector<std::string_view> fields;
    size_t f = 0;
    while (f < line.size()) {
      size_t space = line.find(' ', f);
      if (space == std::string_view::npos) space = line.size();
      fields.push_back(line.substr(f, space - f));
      f = space + 1;
    }
    // The optional fields start at index 6 and may number zero or more, so the type is found
    // through the "-" after them. In "36 35 0:50 / /mnt rw shared:1 - fuse.x src rw" the dash is
    // at 7 and the type at 8.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // This also guarantees that index 4, the mount point, exists, because the dash is never before
    // index 6.
    if (dash + 1 >= fields.size()) continue;
    std::string_view type = fields[dash + 1];
    // "fuse" and "fuse.<subtype>" match; "fuseblk" does not.
    if (type != "fuse" && !type.starts_with("fuse.")) continue;
    if (platform::same_path(unescape_mount_point(fields[4]), dir)) return true;
  }
  return false;
}

}  // namespace

// Both paths must be absolute, and the folder must itself be a FUSE mount point in the given
// table. The paths are compared part by part, so /tmp/ab/x does not count as below /tmp/a, as it
// would with a plain text prefix.
bool runs_from_app_image(const fs::path &exe, const fs::path &app_dir,
                         std::string_view mount_table) {
  if (!exe.is_absolute() || !app_dir.is_absolute()) return false;
  auto dir = platform::canonical_form(app_dir);
  if (!dir || !is_fuse_mount_point(mount_table, *dir)) return false;
  // The executable lies below the mount point (not at it).
  auto inside = exe.begin();
  for (const auto &part : *dir) {
    // A trailing slash yields an empty last part, which must not take part in the comparison.
    if (part.empty()) continue;
    while (inside != exe.end() && inside->empty()) ++inside;
    if (inside == exe.end() || *inside != part) return false;
    ++inside;
  }
  while (inside != exe.end() && inside->empty()) ++inside;
  return inside != exe.end();
}

namespace {

// The change time is in the key beside the modification time because a program can set the latter
// back after writing, which itself moves the change time.
SignerCache::FileKey key_of(const struct stat &st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

// "sha256:<hex>" of what is left to read from `fd`; none on a read error.
std::optional<std::string> sha256_id(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::array<unsigned char, 1 << 16> buffer;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data arrived; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1)
      return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "sha256:";
  for (unsigned int i = 0; i < length; ++i) {
    // High half of the byte first: 0xAF becomes "af".
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 15]);
  }
  return id;
}

}  // namespace

// With capacity 0 nothing is stored, so each call reads the whole file.
std::optional<Signer> file_signer(const fs::path &path) {
  return SignerCache(0).signer(path);
}

std::optional<Signer> SignerCache::signer(const fs::path &path) {
  // The time before the look: a change after it gives the file a change time at or after it.
  timespec began{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &began);
  // Without waiting: a FIFO put in the program's place must not hold a hashing thread.
  auto file = open_regular_file(path, O_RDONLY, LastLink::follow);
  struct stat before {};
  if (!file.ok() || ::fstat(file->get(), &before) != 0) return std::nullopt;
  const FileKey key = key_of(before);
  {
    auto held = known_.lock();
    for (const auto &[known, id] : held->ids)
      if (known == key) return Signer{path.filename().string(), id};
    ++held->files_read;
  }
  // Hashing runs without the lock, so a large file does not hold up other lookups. Two threads may
  // therefore hash the same file at once, which is why the key is looked up again before it is
  // added.
  auto id = sha256_id(file->get());
  if (!id) return std::nullopt;
  struct stat after {};
  bool unchanged = ::fstat(file->get(), &after) == 0 && key_of(after) == key;
  // A file changed in the same clock tick as the look could change again without its change time
  // moving, and the key would then stand for two contents. With both times at 10.004 the id is
  // returned but not stored; it is stored once the change time is strictly earlier.
  bool settled = before.st_ctim.tv_sec < began.tv_sec ||
                 (before.st_ctim.tv_sec == began.tv_sec && before.st_ctim.tv_nsec < began.tv_nsec);
  if (unchanged && settled && capacity_ > 0) {
    auto held = known_.lock();
    auto &ids = held->ids;
    bool known = std::any_of(ids.begin(), ids.end(), [&](const auto &e) { return e.first == key; });
    if (!known) {
      // The front entry is the one added first; a hit does not move an entry back.
      if (ids.size() >= capacity_) ids.erase(ids.begin());
      ids.emplace_back(key, *id);
    }
  }
  return Signer{path.filename().string(), std::move(*id)};
}

size_t SignerCache::files_read() const {
  return known_.lock()->files_read;
}

// The result describes the program that started the relay, not the relay itself. Each step that
// cannot be completed up to the parent's path is an error; what follows only refines the answer.
Result<ClientIdentity> identify_client(pid_t pid, const fs::path &program_folder) {
  auto client_path = platform::process_image_path(pid);
  if (!client_path.ok()) return make_error("cannot read the connecting program");
  if (program_folder.empty()) return make_error("no executable folder");
  fs::path expected = program_folder / kRelayProgramName;
  auto client_canonical = platform::canonical_form(*client_path);
  auto expected_canonical = platform::canonical_form(expected);
  if (!client_canonical || !expected_canonical ||
      !platform::same_path(*client_canonical, *expected_canonical))
    return make_error("connection from " + client_path->string() + " instead of " +
                      expected.string());
  auto parent = parent_process_id(pid);
  if (!parent) return make_error("cannot find the program that started quelt-mcp");
  auto parent_path = platform::process_image_path(*parent);
  if (!parent_path.ok()) return make_error("cannot read the program that started quelt-mcp");
  fs::path path = *parent_path;
  // A program run from an AppImage lives on a new mount at each start; the image file stays,
  // and stands for the program when the program runs from its mount.
  if (auto image = platform::process_environment_value(*parent, "APPIMAGE");
      image && !image->empty() && (*image)[0] == '/') {
    auto app_dir = platform::process_environment_value(*parent, "APPDIR");
    // Child processes inherit both variables, so a program merely started from an AppImage carries
    // them too. Only one whose executable lies inside the mount takes the image's path; others
    // keep their own.
    if (app_dir && runs_from_app_image(path, *app_dir, platform::process_mount_table(*parent)))
      path = *image;
  }
  ClientIdentity identity;
  identity.pid = static_cast<std::uint32_t>(*parent);
  identity.path = path;
  identity.name = program_display_name(path);
  std::string file_name = path.filename().string();
  identity.interpreter = is_valid_utf8(file_name) && is_interpreter_name(file_name);
  // An interpreter's path says little about the script it runs, so the program that launched it is
  // noted as well. If that cannot be found, the identity is still returned without it.
  if (identity.interpreter) {
    if (auto grand = parent_process_id(*parent)) {
      if (auto grand_path = platform::process_image_path(*grand); grand_path.ok())
        identity.launched_by = program_label(*grand_path);
    }
  }
  return identity;
}

}  // namespace quelt::agent
