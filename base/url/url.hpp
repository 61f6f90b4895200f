// A WHATWG URL parser (with or without a base URL), with the serialisations the shell needs:
// the whole URL (`href`), `host` (host and port), `hostname` and the origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quelt::url {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised host; absent for URLs without authority
  std::optional<uint16_t> port;     // absent when not given or equal to the scheme's default
  bool has_opaque_path = false;
  std::string opaque_path;        // when has_opaque_path (e.g. "mailto:a@b" has "a@b")
  std::vector<std::string> path;  // segments otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  // The serialised URL.
  std::string href() const;
  // Host and, when there is one, ":" and the port; empty without a host.
  std::string host_and_port() const;
  // The host alone; empty without a host.
  std::string hostname() const;
  // The ASCII serialisation of the URL's origin: "scheme://host[:port]" for http, https, ws, wss
  // and ftp (and blob URLs whose path is such a URL); "null" for every opaque origin.
  std::string origin() const;
};

// Parses `input` as a URL, relative to `base` when one is given. Fails with the parser's text:
// "empty host", "invalid international domain name", "invalid port number", "invalid IPv4
// address", "invalid IPv6 address", "invalid domain character", "relative URL without a base",
// "relative URL with a cannot-be-a-base base" or "URLs more than 4 GB are not supported".
Result<Url> parse(std::string_view input, const Url *base = nullptr);

bool is_special_scheme(std::string_view scheme);
// 80, 443, 21 for the special schemes that have one; absent otherwise.
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace quelt::url
