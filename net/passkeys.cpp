/*
 * Fills the records for the two passkey ceremonies, runs them through the platform's function
 * table and turns what comes back into a result or error record. passkey_create and passkey_get
 * check the relying party, decode the Base64 fields and take the window handle, then wrap the
 * ceremony in a job that run_ceremony puts on the blocking pool. There make_passkey_credential or
 * get_passkey_assertion calls the service and gives raw bytes, which passkey_result_from_output
 * encodes for the page. Expected failures travel as PasskeyError values rather than exceptions.
 */
#include "net/passkeys.hpp"

#include <openssl/sha.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>

#include "base/async/task.hpp"
#include "base/log.hpp"

namespace quelt::net {

namespace {

constexpr const char *kUnsupported = "Passkeys need Windows 10 version 1903 or later.";
// Both codes have the top bit set, so the casts make them negative, like the service's other
// failure codes, and they compare equal to the signed code a ceremony returns.
constexpr std::int32_t kUserCancelled = static_cast<std::int32_t>(0x80090036u);
constexpr std::int32_t kCancelled = static_cast<std::int32_t>(0x800704C7u);

// Decodes UTF-8 by the lead byte alone: it gives the sequence length and the first payload bits,
// and each following byte adds six more. The input has to be valid UTF-8 already; an empty text
// gives an empty string.
std::u16string utf16(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0)
      cp = c & 0x07, len = 4;
    else if (c >= 0xE0)
      cp = c & 0x0F, len = 3;
    else if (c >= 0xC0)
      cp = c & 0x1F, len = 2;
    // The second bound keeps the loop inside the text when the last sequence is cut short.
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    // Above U+FFFF a surrogate pair is needed. U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D
    // give D83D and its low ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// UTF-8 of valid UTF-16; nothing for an unpaired surrogate.
std::optional<std::string> utf8(const std::u16string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The end of the text is tested first, so a high surrogate in last place is refused without
      // looking past it.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // The increment consumes the low surrogate too, so the loop does not meet it again as an
      // unpaired one. D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

PasskeyError unsupported() {
  return {"Unsupported", kUnsupported};
}

// Returns an error naming the page's JSON key, or nothing on success. `out` is written only on
// success.
std::optional<PasskeyError> decode_field(const std::string &text, const char *key, Bytes &out) {
  auto decoded = base64_decode(text);
  if (!decoded.ok()) return PasskeyError{"InvalidArgument", std::string(key) + " must be base64"};
  out = std::move(decoded).value();
  return std::nullopt;
}

}  // namespace

// The table is a function static, so it is built once and outlives the blocking jobs, which hold
// it by reference.
const PasskeyPlatform &load_passkey_platform() {
  // This system has no platform passkey service that the shell could call.
  static const PasskeyPlatform none;
  return none;
}

bool native_passkeys_available(const PasskeyPlatform &platform) {
  // Has to come before the version query: calling an empty std::function throws.
  if (platform.empty()) {
    QLOG_INFO(kPasskeyLogTarget, "native passkeys off: no webauthn.dll on this system");
    return false;
  }
  const unsigned version = platform.api_version();
  if (version >= 4) return true;
  QLOG_INFO(kPasskeyLogTarget, "native passkeys off: webauthn.dll API version {}", version);
  return false;
}

std::string client_data_json(std::string_view type, ByteView challenge) {
  std::string encoded(
      sodium_base64_ENCODED_LEN(challenge.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  // The encoded length counts libsodium's terminating zero, which the resize below cuts off. A
  // 32-byte challenge needs 44 bytes here and leaves 43 characters.
  sodium_bin2base64(encoded.data(), encoded.size(), challenge.data(), challenge.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  encoded.resize(std::strlen(encoded.c_str()));
  // The JSON is joined by hand, which fixes the member order and spacing of the bytes that get
  // hashed. Nothing is escaped: the base64url alphabet needs no escaping, and `type` must not need
  // it either.
  return std::string("{\"type\":\"") + std::string(type) + "\",\"challenge\":\"" + encoded +
         "\",\"origin\":\"https://" + kPasskeyRelyingParty + "\",\"crossOrigin\":false}";
}

Bytes prf_salt_to_hmac_salt(ByteView prf_input) {
  static constexpr char kLabel[] = "WebAuthn PRF";
  // Takes the 12 letters without the literal's own terminator; the separating zero byte is added
  // explicitly. A 32-byte PRF input thus hashes 12 + 1 + 32 = 45 bytes.
  Bytes input(kLabel, kLabel + 12);
  input.push_back(0);
  input.insert(input.end(), prf_input.begin(), prf_input.end());
  Bytes out(SHA256_DIGEST_LENGTH);
  SHA256(input.data(), input.size(), out.data());
  return out;
}

// Cancelling gets its own code and no log line, so the page can tell it from a real failure. Other
// codes become AuthorizationFailed with the service's name for the code and the system's message.
PasskeyError passkey_error_from_code(const PasskeyPlatform &platform, std::int32_t code) {
  if (code == kUserCancelled || code == kCancelled) return {"Cancelled", "The user cancelled."};
  // Stays empty when the table has no naming function, the code has no name, or the name is not
  // valid UTF-16.
  std::string name;
  if (platform.error_name)
    if (auto raw = platform.error_name(code))
      if (auto text = utf8(*raw)) name = *text;
  std::string message = platform.system_message ? platform.system_message(code) : std::string();
  // System messages can end in a line break; trailing spaces and the control characters 9 to 13
  // (tab to carriage return) are removed.
  while (!message.empty() &&
         (message.back() == ' ' || (message.back() >= 9 && message.back() <= 13)))
    message.pop_back();
  char hex[16];
  // The unsigned cast prints a negative code in its usual form: -2147023673 gives 0x800704C7. With
  // the terminator that takes 11 of the 16 bytes.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<std::uint32_t>(code));
  QLOG_WARN(kPasskeyLogTarget, "passkey ceremony failed: {} HRESULT({}) {}", name, hex, message);
  return {"AuthorizationFailed", name + ": " + message};
}

// Blocks until the service answers, so it belongs on the blocking pool.
CeremonyOutcome make_passkey_credential(const PasskeyPlatform &platform, void *window,
                                        ByteView challenge, ByteView user_id,
                                        const std::string &user_name,
                                        const std::string &display_name) {
  if (platform.empty()) return unsupported();
  MakeCredentialCall call;
  call.window = window;
  call.rp_id = utf16(kPasskeyRelyingParty);
  call.rp_name = u"WextalDB Quelt";
  call.user_id.assign(user_id.begin(), user_id.end());
  call.user_name = utf16(user_name);
  call.display_name = utf16(display_name);
  // COSE algorithms in order of preference: ES256 first, then RS256.
  call.parameters = {{u"public-key", -7}, {u"public-key", -257}};
  const std::string data = client_data_json("webauthn.create", challenge);
  call.client_data.assign(data.begin(), data.end());
  call.hash_algorithm = u"SHA-256";
  call.timeout_ms = 120000;
  // The credential must be created with hmac-secret for a later sign-in to obtain a PRF output
  // from it.
  call.extension = u"hmac-secret";
  call.extension_value = true;
  call.require_resident_key = true;
  call.user_verification = 1;
  call.attestation = 1;
  call.prefer_resident_key = true;
  call.enable_prf = true;
  std::optional<CreatedCredential> result;
  const std::int32_t code = platform.make_credential(call, result);
  // A non-negative code with no result also counts as a failure, so an empty optional is never
  // dereferenced below.
  if (code < 0 || !result) return passkey_error_from_code(platform, code);
  return PasskeyCeremonyOutput{std::move(result->credential_id), std::nullopt, std::nullopt};
}

// Blocks like the creation ceremony. An empty `allowed` names no particular credential.
CeremonyOutcome get_passkey_assertion(const PasskeyPlatform &platform, void *window,
                                      ByteView challenge, const std::vector<Bytes> &allowed,
                                      ByteView prf_salt) {
  if (platform.empty()) return unsupported();
  GetAssertionCall call;
  call.window = window;
  call.rp_id = utf16(kPasskeyRelyingParty);
  const std::string data = client_data_json("webauthn.get", challenge);
  call.client_data.assign(data.begin(), data.end());
  call.hash_algorithm = u"SHA-256";
  call.timeout_ms = 120000;
  call.allowed_credentials = allowed;
  call.credential_type = u"public-key";
  call.user_verification = 1;
  call.flags = 0x00100000;
  // The page's salt is hashed with the PRF label first; the service gets the 32-byte digest, not
  // the page's bytes.
  call.hmac_salt_first = prf_salt_to_hmac_salt(prf_salt);
  std::optional<Assertion> result;
  const std::int32_t code = platform.get_assertion(call, result);
  if (code < 0 || !result) return passkey_error_from_code(platform, code);
  PasskeyCeremonyOutput out{std::move(result->credential_id), std::nullopt, std::nullopt};
  // An empty secret is treated like a missing one, so the page sees no prfFirst member rather than
  // an empty string.
  if (result->version >= 3 && result->hmac_first && !result->hmac_first->empty())
    out.prf_first = std::move(*result->hmac_first);
  return out;
}

PasskeyResult passkey_result_from_output(const PasskeyCeremonyOutput &output) {
  PasskeyResult result;
  result.credential_id = base64_encode(output.credential_id);
  if (output.prf_first) result.prf_first = base64_encode(*output.prf_first);
  // The pair sets both backup members or neither.
  if (output.backup) {
    result.backup_eligible = output.backup->first;
    result.backup_state = output.backup->second;
  }
  return result;
}

namespace {

// Awaits the job without holding up the calling coroutine's thread. The job owns copies of its
// inputs, but the platform table must live until it ends.
asio::awaitable<std::variant<PasskeyResult, PasskeyError>> run_ceremony(
    async::Runtime &rt, std::function<CeremonyOutcome()> ceremony) {
  auto task = rt.spawn_blocking(std::move(ceremony));
  auto outcome = co_await task.join();
  // There are two layers of failure: the task itself failed, or the ceremony ran and returned an
  // error record.
  if (!outcome.ok()) co_return PasskeyError{"AuthorizationFailed", outcome.error()};
  if (auto *error = std::get_if<PasskeyError>(&*outcome)) co_return *error;
  co_return passkey_result_from_output(std::get<PasskeyCeremonyOutput>(*outcome));
}

// The ceremonies as blocking jobs; made outside the coroutines that start them, so that the
// captured copies are plain lambda members.
std::function<CeremonyOutcome()> creation_job(const PasskeyPlatform &platform, void *window,
                                              Bytes challenge, Bytes user_id, std::string name,
                                              std::string display) {
  return [&platform, window, challenge = std::move(challenge), user_id = std::move(user_id),
          name = std::move(name), display = std::move(display)] {
    return make_passkey_credential(platform, window, challenge, user_id, name, display);
  };
}

std::function<CeremonyOutcome()> sign_in_job(const PasskeyPlatform &platform, void *window,
                                             Bytes challenge, std::vector<Bytes> allowed,
                                             Bytes salt) {
  return [&platform, window, challenge = std::move(challenge), allowed = std::move(allowed),
          salt = std::move(salt)] {
    return get_passkey_assertion(platform, window, challenge, allowed, salt);
  };
}

// The match is exact, so a subdomain or another letter case is refused.
std::optional<PasskeyError> check_rp(const std::string &rp_id) {
  if (rp_id == kPasskeyRelyingParty) return std::nullopt;
  return PasskeyError{"InvalidArgument",
                      std::string("Passkeys in this app are bound to ") + kPasskeyRelyingParty};
}

}  // namespace

// The first failed check decides the error: relying party, challenge, userId, prfSalt, then the
// window. No system dialog can appear before all of them pass.
asio::awaitable<std::variant<PasskeyResult, PasskeyError>> passkey_create(
    async::Runtime &rt, const PasskeyPlatform &platform, CreateRequest request,
    WindowHandle window) {
  if (auto e = check_rp(request.rp_id)) co_return *e;
  Bytes challenge, user_id, salt;
  if (auto e = decode_field(request.challenge, "challenge", challenge)) co_return *e;
  if (auto e = decode_field(request.user_id, "userId", user_id)) co_return *e;
  // Only an absent display name falls back to the user name; an empty one is kept.
  const std::string display = request.display_name.value_or(request.user_name);
  // Decoded only to refuse a malformed salt early; creating a credential does not take it.
  if (auto e = decode_field(request.prf_salt, "prfSalt", salt)) co_return *e;
  if (auto *e = std::get_if<PasskeyError>(&window)) co_return *e;
  void *handle = std::get<void *>(window);
  co_return co_await run_ceremony(rt, creation_job(platform, handle, std::move(challenge),
                                                   std::move(user_id), request.user_name, display));
}

asio::awaitable<std::variant<PasskeyResult, PasskeyError>> passkey_get(
    async::Runtime &rt, const PasskeyPlatform &platform, GetRequest request, WindowHandle window) {
  if (auto e = check_rp(request.rp_id)) co_return *e;
  Bytes challenge, salt;
  if (auto e = decode_field(request.challenge, "challenge", challenge)) co_return *e;
  std::vector<Bytes> allowed;
  // One malformed id rejects the whole request instead of being skipped. The order of the ids is
  // kept.
  for (const auto &id : request.allow_credential_ids) {
    Bytes bytes;
    if (auto e = decode_field(id, "allowCredentialIds", bytes)) co_return *e;
    allowed.push_back(std::move(bytes));
  }
  if (auto e = decode_field(request.prf_salt, "prfSalt", salt)) co_return *e;
  if (auto *e = std::get_if<PasskeyError>(&window)) co_return *e;
  void *handle = std::get<void *>(window);
  co_return co_await run_ceremony(
      rt, sign_in_job(platform, handle, std::move(challenge), std::move(allowed), std::move(salt)));
}

}  // namespace quelt::net
