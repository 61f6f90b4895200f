// Passkeys: the two ceremonies (creating a credential, signing in with one and its PRF output)
// through the system's passkey service, and the commands passkey_create and passkey_get that
// check the page's requests first. Every passkey belongs to one relying party, the web
// application's public host.
#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/bytes.hpp"
#include "net/passkey_platform.hpp"
#include "net/records.hpp"

namespace quelt::net {

inline constexpr const char *kPasskeyRelyingParty = "quelt.app";
inline constexpr const char *kPasskeyLogTarget = "quelt_desktop_lib::passkeys::windows";

struct PasskeyCeremonyOutput {
  Bytes credential_id;
  std::optional<Bytes> prf_first;
  std::optional<std::pair<bool, bool>> backup;  // eligible, state
};

using CeremonyOutcome = std::variant<PasskeyCeremonyOutput, PasskeyError>;

// Whether the system offers passkeys (logs at info why not).
bool native_passkeys_available(const PasskeyPlatform &platform = load_passkey_platform());

// {"type":...,"challenge":<base64url without
// padding>,"origin":"https://<host>","crossOrigin":false}
std::string client_data_json(std::string_view type, ByteView challenge);

// SHA-256 of "WebAuthn PRF", a zero byte and the PRF input.
Bytes prf_salt_to_hmac_salt(ByteView prf_input);

PasskeyError passkey_error_from_code(const PasskeyPlatform &platform, std::int32_t code);

CeremonyOutcome make_passkey_credential(const PasskeyPlatform &platform, void *window,
                                        ByteView challenge, ByteView user_id,
                                        const std::string &user_name,
                                        const std::string &display_name);
CeremonyOutcome get_passkey_assertion(const PasskeyPlatform &platform, void *window,
                                      ByteView challenge, const std::vector<Bytes> &allowed,
                                      ByteView prf_salt);

PasskeyResult passkey_result_from_output(const PasskeyCeremonyOutput &output);

// The command bodies after their records were read: the result, or the error record. `window`
// is the native handle of window main, or the error when there is none.
using WindowHandle = std::variant<void *, PasskeyError>;
asio::awaitable<std::variant<PasskeyResult, PasskeyError>> passkey_create(
    async::Runtime &rt, const PasskeyPlatform &platform, CreateRequest request,
    WindowHandle window);
asio::awaitable<std::variant<PasskeyResult, PasskeyError>> passkey_get(
    async::Runtime &rt, const PasskeyPlatform &platform, GetRequest request, WindowHandle window);

}  // namespace quelt::net
