#include "agent/peer.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>

#include "base/json_write.hpp"
#include "platform/process_info.hpp"

namespace quelt::agent {

namespace fs = std::filesystem;

namespace {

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
  while (!name.empty() &&
         (name.back() == '-' || name.back() == '.' || (name.back() >= '0' && name.back() <= '9')))
    name.pop_back();
  for (auto known : kInterpreters)
    if (name == known) return true;
  return false;
}

std::string program_display_name(const fs::path &path) {
  for (const auto &part : path) {
    std::string s = part.string();
    if (!json_io::is_valid_utf8(s)) continue;
    if (s.size() >= 5 && s.ends_with(".app")) return s.substr(0, s.size() - 4);
  }
  std::string stem = path.stem().string();
  if (!stem.empty() && json_io::is_valid_utf8(stem)) return stem;
  return "?";
}

std::string program_label(const fs::path &path) {
  return program_display_name(path) + " (" + path.string() + ")";
}

std::optional<pid_t> parent_process_id(pid_t pid) {
  auto child = platform::process_stat(pid);
  if (!child || child->parent < 5) return std::nullopt;
  auto parent = platform::process_stat(child->parent);
  if (!parent || parent->start_ticks > child->start_ticks) return std::nullopt;
  if (auto exe = platform::process_image_path(child->parent); exe.ok())
    for (auto adopter : kAdopters)
      if (exe->filename() == adopter) return std::nullopt;
  return child->parent;
}

std::optional<Signer> file_signer(const fs::path &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<unsigned char, 1 << 16> buffer;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "sha256:";
  for (unsigned char b : digest) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return Signer{path.filename().string(), id};
}

Result<ClientIdentity> identify_client(pid_t pid, const fs::path &program_folder) {
  auto client_path = platform::process_image_path(pid);
  if (!client_path.ok()) return Error{"cannot read the connecting program"};
  if (program_folder.empty()) return Error{"no executable folder"};
  fs::path expected = program_folder / kRelayProgramName;
  auto client_canonical = platform::canonical_form(*client_path);
  auto expected_canonical = platform::canonical_form(expected);
  if (!client_canonical || !expected_canonical ||
      !platform::same_path(*client_canonical, *expected_canonical))
    return Error{"connection from " + client_path->string() + " instead of " + expected.string()};
  auto parent = parent_process_id(pid);
  if (!parent) return Error{"cannot find the program that started quelt-mcp"};
  auto parent_path = platform::process_image_path(*parent);
  if (!parent_path.ok()) return Error{"cannot read the program that started quelt-mcp"};
  fs::path path = *parent_path;
  // A program run from an AppImage lives on a new mount at each start; the image file stays.
  if (auto image = platform::process_environment_value(*parent, "APPIMAGE");
      image && !image->empty() && (*image)[0] == '/')
    path = *image;
  ClientIdentity identity;
  identity.pid = static_cast<std::uint32_t>(*parent);
  identity.path = path;
  identity.name = program_display_name(path);
  std::string file_name = path.filename().string();
  identity.interpreter = json_io::is_valid_utf8(file_name) && is_interpreter_name(file_name);
  if (identity.interpreter) {
    if (auto grand = parent_process_id(*parent)) {
      if (auto grand_path = platform::process_image_path(*grand); grand_path.ok())
        identity.launched_by = program_label(*grand_path);
    }
  }
  return identity;
}

}  // namespace quelt::agent
