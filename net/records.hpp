// Records of the network and sign-in commands (sockets, fetches, OAuth, passkeys) and their
// JSON forms. Readers accept the object or the array form (see json_record.hpp); writers give
// members in the order declared here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_kinds.hpp"
#include "base/json_view.hpp"
#include "base/json_write.hpp"
#include "base/result.hpp"

namespace quelt::net {

// Argument `request` of net_socket_connect.
struct ConnectRequest {
  std::string host;
  std::uint16_t port = 0;
  bool tls = false;
};
Status from_json(const json_io::JsonView &value, ConnectRequest &out);

// JSON head of the binary body of net_fetch.
struct FetchRequest {
  std::string id;
  std::string url;
  std::string method;
  json_io::PairList headers;  // [name, value] pairs in the page's order
  std::string redirect;
};
Status from_json(const json_io::JsonView &value, FetchRequest &out);

// JSON head of the reply frame of net_fetch.
struct FetchResponse {
  std::uint16_t status = 0;
  std::string status_text;
  json_io::PairList headers;
  bool streaming = false;
};
void to_json(json_io::OrderedJson &out, const FetchResponse &value);

// Argument `request` of passkey_get.
struct GetRequest {
  std::string rp_id;
  std::string challenge;
  std::vector<std::string> allow_credential_ids;  // empty when not given
  std::string prf_salt;
};
Status from_json(const json_io::JsonView &value, GetRequest &out);

// Argument `request` of passkey_create.
struct CreateRequest {
  std::string rp_id;
  std::string challenge;
  std::string user_id;
  std::string user_name;
  std::optional<std::string> display_name;  // absent or null: none
  std::string prf_salt;
};
Status from_json(const json_io::JsonView &value, CreateRequest &out);

// Reply of passkey_create and passkey_get; absent members are left out.
struct PasskeyResult {
  std::string credential_id;             // standard padded Base64
  std::optional<std::string> prf_first;  // standard padded Base64
  std::optional<bool> backup_eligible;
  std::optional<bool> backup_state;  // written only together with backup_eligible
};
void to_json(json_io::OrderedJson &out, const PasskeyResult &value);

// Rejection value of passkey_create and passkey_get.
struct PasskeyError {
  std::string code;
  std::string message;
};
void to_json(json_io::OrderedJson &out, const PasskeyError &value);

// Reply of oauth_prepare.
struct OAuthPrepareResult {
  std::string id;
  std::string redirect_uri;
};
void to_json(json_io::OrderedJson &out, const OAuthPrepareResult &value);

}  // namespace quelt::net
