/*
 * Builds the path of the agent socket from two parts, a per-user folder and a file name derived
 * from the account name. agent_socket_path ties them together: it takes the effective uid once,
 * has agent_socket_folder choose the folder from the environment, and lets
 * check_agent_socket_folder accept or refuse it before the name is appended. The name goes through
 * decode_utf8 and sanitize_pipe_user, so it holds no '/' from the account. Nothing is cached, so a
 * changed environment gives a different path on the next call.
 */
#include "platform/agent_socket.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quelt::platform {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Counts the characters of UTF-8 text; nothing when it is not well-formed UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // invalid lead, and a sequence running past the end is refused too.
    size_t len = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 0;
    if (len == 0 || i + len > text.size()) return std::nullopt;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
      auto n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (n & 0x3F);
    }
    // Smallest code point that needs each length, indexed by len. It refuses overlong forms: C0 AF
    // decodes to 0x2F, below 0x80, so the text is rejected.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += len;
  }
  return out;
}

}  // namespace

std::string sanitize_pipe_user(std::string_view user) {
  auto chars = decode_utf8(user);
  if (!chars) return {};
  std::string out;
  out.reserve(chars->size());
  for (char32_t c : *chars) {
    // Works on code points, not bytes, so a two-byte "é" becomes one "_" and not two.
    bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out;
}

std::string current_account_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd *found = nullptr;
  // A return of 0 with a null `found` means there is no such account. The name points into
  // `buffer`, so it is copied out by the return.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_name)
    return {};
  return found->pw_name;
}

std::string agent_pipe_name_for(std::string_view account) {
  return std::string(kAppIdentifier) + ".agent." + sanitize_pipe_user(account);
}

std::string agent_pipe_name() {
  return agent_pipe_name_for(current_account_name());
}

fs::path agent_socket_folder(const Env &env, uid_t uid) {
  // An empty or relative value counts as unset, so the path does not depend on the working folder.
  auto absolute = [&](const char *name) -> std::optional<fs::path> {
    auto value = env(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return fs::path(*value);
  };
  if (auto runtime = absolute("XDG_RUNTIME_DIR")) return *runtime / kAppIdentifier;
  fs::path tmp = absolute("TMPDIR").value_or(fs::path("/tmp"));
  // The uid keeps users apart in a shared temporary folder: uid 1000 gives a name ending in
  // "-1000".
  return tmp / (std::string(kAppIdentifier) + "-" + std::to_string(uid));
}

Status check_agent_socket_folder(const fs::path &folder, uid_t uid, bool create) {
  // An existing entry is no error here; the checks below decide whether it is acceptable.
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error("cannot create the folder " + folder.string() + ": " + errno_text(errno));
  struct stat link {};
  // lstat describes the entry itself; stat would follow a link and report its target.
  if (::lstat(folder.c_str(), &link) != 0)
    return make_error("the folder " + folder.string() + " cannot be read: " + errno_text(errno));
  if (S_ISLNK(link.st_mode))
    return make_error("the folder " + folder.string() + " is a symbolic link");
  if (!S_ISDIR(link.st_mode)) return make_error(folder.string() + " is not a folder");
  if (link.st_uid != uid)
    return make_error("the folder " + folder.string() + " belongs to another user");
  // Mode 0750 leaves 050 and is refused; 0700 leaves 0. The folder's mode is not changed here.
  if ((link.st_mode & 077) != 0)
    return make_error("the folder " + folder.string() + " lets other users in");
  return Status();
}

Result<fs::path> agent_socket_path(bool create, const Env &env) {
  uid_t uid = ::geteuid();
  fs::path folder = agent_socket_folder(env, uid);
  QUELT_CHECK(check_agent_socket_folder(folder, uid, create));
  return folder / agent_pipe_name();
}

}  // namespace quelt::platform
