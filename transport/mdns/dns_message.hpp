// DNS messages as multicast DNS uses them (RFC 1035, RFC 6762): questions and the records of
// DNS-SD (PTR, SRV, TXT, A, AAAA). Pure encode/decode; decoding is bounded and checks every
// length, so messages from the network cannot make it read out of bounds or loop.
#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quelt::transport::mdns {

enum RecordType : uint16_t { kA = 1, kPtr = 12, kTxt = 16, kAaaa = 28, kSrv = 33, kAny = 255 };

struct Question {
  std::string name;  // dotted, with the final dot: "_irohv1._udp.local."
  uint16_t type = kPtr;
  bool unicast_response = false;
};

struct Record {
  std::string name;
  uint16_t type = 0;
  bool cache_flush = false;
  uint32_t ttl = 0;
  std::string target;            // PTR: the instance; SRV: the host
  uint16_t port = 0;             // SRV
  std::vector<std::string> txt;  // TXT strings
  asio::ip::address address;     // A, AAAA
};

struct Message {
  uint16_t id = 0;
  bool response = false;
  std::vector<Question> questions;
  std::vector<Record> records;  // answers, authority and additional records together
};

// Encodes without name compression. Fails on names or strings that DNS cannot carry.
Result<std::vector<uint8_t>> encode(const Message &message);
// Decodes a message of at most 9000 bytes; records of other types are skipped.
Result<Message> decode(std::span<const uint8_t> data);

// ASCII case-insensitive comparison of DNS names.
bool names_equal(std::string_view a, std::string_view b);
// The first label of a dotted name ("abc" of "abc._irohv1._udp.local.").
std::string_view first_label(std::string_view name);

}  // namespace quelt::transport::mdns
