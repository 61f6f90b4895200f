#include "web_bundle/manifest.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "web_bundle/strict_json.hpp"

namespace quelt::web_bundle {

namespace {

Result<ArchiveInfo> parse_archive(const json::Value &v) {
  static constexpr json::FieldSpec fields[] = {{"path", true}, {"hash", true}, {"size", true}};
  auto slots = json::bind_record(v, "ArchiveInfo", fields);
  if (!slots) return std::move(slots).take_error();
  ArchiveInfo a;
  auto path = json::read_string(*(*slots)[0]);
  if (!path) return std::move(path).take_error();
  auto hash = json::read_string(*(*slots)[1]);
  if (!hash) return std::move(hash).take_error();
  auto size = json::read_u64(*(*slots)[2]);
  if (!size) return std::move(size).take_error();
  a.path = std::move(*path);
  a.hash = std::move(*hash);
  a.size = *size;
  return a;
}

bool is_null(const json::Value *v) {
  return !v || v->kind == json::Value::Kind::Null;
}

bool is_sha256_text(std::string_view hash) {
  if (hash.size() != 71 || hash.substr(0, 7) != "sha256-") return false;
  for (char c : hash.substr(7)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Result<Manifest> parse_manifest(std::span<const std::uint8_t> bytes) {
  auto root = json::parse(bytes);
  if (!root) return std::move(root).take_error();
  static constexpr json::FieldSpec fields[] = {
      {"format", true},      {"formatVersion", true},   {"channel", false}, {"version", true},
      {"buildNumber", true}, {"minShellVersion", true}, {"entry", true},    {"archive", false}};
  auto slots = json::bind_record(*root, "Manifest", fields);
  if (!slots) return std::move(slots).take_error();
  const auto &s = *slots;
  Manifest m;
  auto str = [](const json::Value *v, std::string &out) -> Status {
    auto r = json::read_string(*v);
    if (!r) return std::move(r).take_error();
    out = std::move(*r);
    return {};
  };
  auto u64 = [](const json::Value *v, std::uint64_t &out) -> Status {
    auto r = json::read_u64(*v);
    if (!r) return std::move(r).take_error();
    out = *r;
    return {};
  };
  if (auto r = str(s[0], m.format); !r) return std::move(r).take_error();
  if (auto r = u64(s[1], m.formatVersion); !r) return std::move(r).take_error();
  if (!is_null(s[2])) {
    std::string channel;
    if (auto r = str(s[2], channel); !r) return std::move(r).take_error();
    m.channel = std::move(channel);
  }
  if (auto r = str(s[3], m.version); !r) return std::move(r).take_error();
  if (auto r = u64(s[4], m.buildNumber); !r) return std::move(r).take_error();
  if (auto r = u64(s[5], m.minShellVersion); !r) return std::move(r).take_error();
  if (auto r = str(s[6], m.entry); !r) return std::move(r).take_error();
  if (!is_null(s[7])) {
    auto a = parse_archive(*s[7]);
    if (!a) return std::move(a).take_error();
    m.archive = std::move(*a);
  }
  return m;
}

Result<SignatureFile> parse_signature_file(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return std::move(root).take_error();
  static constexpr json::FieldSpec fields[] = {{"alg", true}, {"signature", true}};
  auto slots = json::bind_record(*root, "SignatureFile", fields);
  if (!slots) return std::move(slots).take_error();
  SignatureFile f;
  auto alg = json::read_string(*(*slots)[0]);
  if (!alg) return std::move(alg).take_error();
  auto sig = json::read_string(*(*slots)[1]);
  if (!sig) return std::move(sig).take_error();
  f.alg = std::move(*alg);
  f.signature = std::move(*sig);
  return f;
}

bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view piece =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<Manifest> validate_manifest(std::span<const std::uint8_t> bytes, bool require_archive) {
  auto parsed = parse_manifest(bytes);
  if (!parsed) return make_error("manifest: " + parsed.error());
  Manifest &m = *parsed;
  std::vector<std::string> faults;
  if (m.format != kBundleFormat) faults.push_back(fmt::format("format must be {}", kBundleFormat));
  if (m.formatVersion != 1) faults.push_back("formatVersion must be 1");
  if (m.buildNumber < 1 || m.buildNumber > kMaxBuildNumber)
    faults.push_back("buildNumber must be a positive integer");
  if (m.minShellVersion < 1) faults.push_back("minShellVersion must be a positive integer");
  if (m.version.empty()) faults.push_back("version must be a string");
  if (!is_plain_relative_path(m.entry)) faults.push_back("entry must be a relative path");
  if (require_archive && !m.archive) faults.push_back("archive is missing");
  if (m.archive) {
    if (!is_plain_relative_path(m.archive->path))
      faults.push_back("archive.path must be a relative path");
    if (!is_sha256_text(m.archive->hash)) faults.push_back("archive.hash must be sha256-<hex>");
    if (m.archive->size < 1) faults.push_back("archive.size must be a positive integer");
  }
  if (faults.empty()) return std::move(m);
  std::string text = "manifest is invalid: ";
  for (std::size_t i = 0; i < faults.size(); ++i) {
    if (i) text += ", ";
    text += faults[i];
  }
  return make_error(std::move(text));
}

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char *end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<VerifyingKey> decode_base64_keys(std::span<const std::string> texts) {
  std::vector<VerifyingKey> keys;
  for (const auto &t : texts) {
    auto bytes = decode_base64_strict(t);
    if (!bytes || bytes->size() != 32) continue;
    VerifyingKey k;
    std::copy(bytes->begin(), bytes->end(), k.begin());
    keys.push_back(k);
  }
  return keys;
}

bool verify_manifest_signature(std::span<const std::uint8_t> manifest_bytes,
                               std::string_view signature_text,
                               std::span<const VerifyingKey> keys) {
  if (sodium_init() < 0) return false;
  auto file = parse_signature_file(signature_text);
  if (!file) return false;
  if (file->alg != "ed25519") return false;
  auto sig = decode_base64_strict(file->signature);
  if (!sig || sig->size() != crypto_sign_BYTES) return false;
  for (const auto &key : keys) {
    // libsodium's detached verify refuses a non-canonical S, a small-order R, and a key that is
    // not a canonical point or is of small order.
    if (crypto_sign_verify_detached(sig->data(), manifest_bytes.data(), manifest_bytes.size(),
                                    key.data()) == 0)
      return true;
  }
  return false;
}

}  // namespace quelt::web_bundle
