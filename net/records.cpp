/*
 * Maps the command records to and from JSON. Each reader hands read_record a constexpr table that
 * ties a JSON key to a member, a value reader and a rule for absence, and passes on its Status.
 * Each writer starts from a fresh object and adds members one by one; since OrderedJson keeps
 * insertion order, the order of the assignments is the order on the wire.
 */
#include "net/records.hpp"

#include "base/json_record.hpp"

namespace quelt::net {

using namespace quelt::json_io;

Status from_json(const JsonView &value, ConnectRequest &out) {
  static constexpr Field<ConnectRequest> fields[] = {
      required<&ConnectRequest::host, read_text>("host"),
      required<&ConnectRequest::port, read_u16>("port"),
      required<&ConnectRequest::tls, read_flag>("tls"),
  };
  return read_record(value, "ConnectRequest", fields, out);
}

Status from_json(const JsonView &value, FetchRequest &out) {
  static constexpr Field<FetchRequest> fields[] = {
      required<&FetchRequest::id, read_text>("id"),
      required<&FetchRequest::url, read_text>("url"),
      required<&FetchRequest::method, read_text>("method"),
      required<&FetchRequest::headers, read_pair_list>("headers"),
      required<&FetchRequest::redirect, read_text>("redirect"),
  };
  return read_record(value, "FetchRequest", fields, out);
}

// Only allowCredentialIds may be left out; the list is then empty, and the sign-in names no
// particular credential.
Status from_json(const JsonView &value, GetRequest &out) {
  static constexpr Field<GetRequest> fields[] = {
      required<&GetRequest::rp_id, read_text>("rpId"),
      required<&GetRequest::challenge, read_text>("challenge"),
      defaulted<&GetRequest::allow_credential_ids, read_text_list>("allowCredentialIds"),
      required<&GetRequest::prf_salt, read_text>("prfSalt"),
  };
  return read_record(value, "GetRequest", fields, out);
}

// A missing displayName is no error here; passkey_create then uses userName in its place.
Status from_json(const JsonView &value, CreateRequest &out) {
  static constexpr Field<CreateRequest> fields[] = {
      required<&CreateRequest::rp_id, read_text>("rpId"),
      required<&CreateRequest::challenge, read_text>("challenge"),
      required<&CreateRequest::user_id, read_text>("userId"),
      required<&CreateRequest::user_name, read_text>("userName"),
      optional<&CreateRequest::display_name, read_text>("displayName"),
      required<&CreateRequest::prf_salt, read_text>("prfSalt"),
  };
  return read_record(value, "CreateRequest", fields, out);
}

namespace {

// Pairs are written as arrays, not as object members, so repeated header names and their order
// survive: two set-cookie headers give [["set-cookie","a"],["set-cookie","b"]].
OrderedJson pair_list_value(const PairList &pairs) {
  OrderedJson list = OrderedJson::array();
  for (const auto &[name, text] : pairs) list.push_back(OrderedJson::array({name, text}));
  return list;
}

}  // namespace

void to_json(OrderedJson &out, const FetchResponse &value) {
  out = OrderedJson::object();
  out["status"] = value.status;
  out["statusText"] = value.status_text;
  out["headers"] = pair_list_value(value.headers);
  out["streaming"] = value.streaming;
}

void to_json(OrderedJson &out, const PasskeyResult &value) {
  out = OrderedJson::object();
  out["credentialId"] = value.credential_id;
  if (value.prf_first) out["prfFirst"] = *value.prf_first;
  // Tests presence, not the value: an eligibility of false is still written. A backup_state
  // without backup_eligible is dropped.
  if (value.backup_eligible) {
    out["backupEligible"] = *value.backup_eligible;
    if (value.backup_state) out["backupState"] = *value.backup_state;
  }
}

void to_json(OrderedJson &out, const PasskeyError &value) {
  out = OrderedJson::object();
  out["code"] = value.code;
  out["message"] = value.message;
}

// Both members are written even when empty, unlike the optional ones of PasskeyResult.
void to_json(OrderedJson &out, const OAuthPrepareResult &value) {
  out = OrderedJson::object();
  out["id"] = value.id;
  out["redirectUri"] = value.redirect_uri;
}

}  // namespace quelt::net
