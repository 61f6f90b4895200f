// Host parsing and serialisation of the URL standard: domains (through domain to ASCII), IPv4 in
// all its legacy forms (shorthand, hex, octal), IPv6 with compression and embedded IPv4, and the
// opaque hosts of non-special schemes. Failures carry the parser's texts: "empty host",
// "invalid international domain name", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::url {

// Parses `input` (UTF-8, still percent-encoded) and gives the host in its serialised form: an
// ASCII domain, dotted IPv4, "[...]" IPv6, or the percent-encoded opaque host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// True when the last label (a trailing empty label ignored) is a number in any IPv4 form, so that
// the whole domain must parse as IPv4.
bool ends_in_a_number(std::string_view ascii_domain);

Result<uint32_t> parse_ipv4(std::string_view ascii_domain);
Result<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view input);

std::string serialize_ipv4(uint32_t address);
// Without the brackets.
std::string serialize_ipv6(const std::array<uint16_t, 8> &address);

}  // namespace quelt::url
