// The system's passkey service as a table of functions, with the records the ceremonies hand it
// and read back from it. Texts handed to the service are UTF-16; byte strings are copied. On
// Linux no such service exists: the loader gives an empty table. Tests fill the table with fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"

namespace quelt::net {

struct CredentialParameter {
  std::u16string type;  // "public-key"
  long algorithm = 0;   // COSE algorithm
};

// What the creation ceremony hands the service (options of record version 6).
struct MakeCredentialCall {
  void *window = nullptr;
  std::u16string rp_id;
  std::u16string rp_name;
  Bytes user_id;
  std::u16string user_name;
  std::u16string display_name;
  std::vector<CredentialParameter> parameters;
  Bytes client_data;
  std::u16string hash_algorithm;
  unsigned options_version = 6;
  unsigned timeout_ms = 0;
  std::u16string extension;  // "hmac-secret", with the value TRUE
  bool extension_value = false;
  unsigned authenticator_attachment = 0;
  bool require_resident_key = false;
  unsigned user_verification = 0;
  unsigned attestation = 0;
  unsigned flags = 0;
  bool prefer_resident_key = false;
  bool browser_in_private_mode = false;
  bool enable_prf = false;
};

struct CreatedCredential {
  Bytes credential_id;
};

// What the sign-in ceremony hands the service (options of record version 6).
struct GetAssertionCall {
  void *window = nullptr;
  std::u16string rp_id;
  Bytes client_data;
  std::u16string hash_algorithm;
  unsigned options_version = 6;
  unsigned timeout_ms = 0;
  std::vector<Bytes> allowed_credentials;  // each of type "public-key", in request order
  std::u16string credential_type;
  unsigned authenticator_attachment = 0;
  unsigned user_verification = 0;
  unsigned flags = 0;
  Bytes hmac_salt_first;  // the 32-byte salt derived from the PRF input
};

struct Assertion {
  unsigned version = 0;
  Bytes credential_id;
  // The hmac-secret result (read only from records of version 3 or higher).
  std::optional<Bytes> hmac_first;
};

struct PasskeyPlatform {
  std::function<unsigned()> api_version;
  // The name of a failure code; nothing when there is none or it is not valid UTF-16.
  std::function<std::optional<std::u16string>(std::int32_t)> error_name;
  std::function<std::string(std::int32_t)> system_message;
  // Each gives the service's code (negative: failure) and fills the result on success.
  std::function<std::int32_t(const MakeCredentialCall &, std::optional<CreatedCredential> &)>
      make_credential;
  std::function<std::int32_t(const GetAssertionCall &, std::optional<Assertion> &)> get_assertion;

  bool empty() const { return !api_version || !make_credential || !get_assertion; }
};

// The table of this system, loaded once: empty on Linux.
const PasskeyPlatform &load_passkey_platform();

}  // namespace quelt::net
