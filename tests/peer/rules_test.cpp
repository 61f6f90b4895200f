// Pure rules of the peer core: op names, head readers, frames, durations, peer texts, DNS-SD
// instance names, the keep-or-replace rule and the reply records.
#include <gtest/gtest.h>

#include "peer/bind_rules.hpp"
#include "peer/duration_text.hpp"
#include "peer/frame.hpp"
#include "peer/head_args.hpp"
#include "peer/instance_name.hpp"
#include "peer/op.hpp"
#include "peer/peer_address.hpp"
#include "peer/peer_stream.hpp"
#include "peer/status_records.hpp"
#include "peer_test_support.hpp"
#include "transport/base32.hpp"

namespace quelt::peer {
namespace {

using namespace std::chrono_literals;
using testing::id_text_of;

// Names are matched as they stand, with no trimming and no case folding: "lanHint" is an op,
// "lanhint" is not.
TEST(PeerOps, OnlyTheTwelveExactNamesAreOps) {
  for (const char *name : {"bind", "connect", "write", "read", "close", "listen", "unlisten",
                           "accept", "info", "status", "ticket", "lanHint"})
    EXPECT_TRUE(parse_op(name).has_value()) << name;
  for (const char *name : {"Bind", " bind", "bind ", "", "lanhint", "LANHINT"})
    EXPECT_FALSE(parse_op(name).has_value()) << name;
  // The name enters the text unchanged, so its leading space shows up as a second space after
  // "op".
  EXPECT_EQ(unknown_op_text(" bind"), "unknown Iroh op  bind");
}

// A value of the wrong type is treated as if the key were absent: a required reader reports it
// missing, the others fall back to their default.
TEST(PeerHeadArgs, ReadersTakeOnlyTheirTypes) {
  const Json head = {{"id", ""}, {"n", 5}, {"alpn", ""}, {"mdns", "false"}, {"lanOnly", true}};
  // An empty string is still a string, so a required key accepts it.
  EXPECT_EQ(*required_str(head, "id"), "");
  EXPECT_EQ(required_str(head, "n").error(), "missing n");
  EXPECT_EQ(required_str(head, "peer").error(), "missing peer");
  // The head here is an array that contains "id" as an item, not an object with that key, so the
  // lookup must fail cleanly with the usual text.
  EXPECT_EQ(required_str(Json::array({"id"}), "id").error(), "missing id");

  struct Row {
    Json alpn;
    std::string expected;
  };
  // Unlike required_str, this reader lets an empty string fall back to the default too, as a
  // number and null do. "x/1" is the one row that overrides it.
  for (const Row &row : {Row{"", "wextaldb/sync-v5"}, Row{7, "wextaldb/sync-v5"},
                         Row{nullptr, "wextaldb/sync-v5"}, Row{"x/1", "x/1"}})
    EXPECT_EQ(alpn_or_default(Json{{"alpn", row.alpn}}), row.expected) << row.alpn.dump();
  EXPECT_EQ(alpn_or_default(Json::object()), "wextaldb/sync-v5");

  EXPECT_TRUE(flag_or(head, "mdns", true));  // the string "false" counts as absent
  // Numbers are not converted: 0 does not mean false, so the default of true stands.
  EXPECT_TRUE(flag_or(Json{{"mdns", 0}}, "mdns", true));
  EXPECT_FALSE(flag_or(Json{{"mdns", false}}, "mdns", true));
  EXPECT_FALSE(flag_or(Json{{"lanOnly", "true"}}, "lanOnly", false));
  EXPECT_TRUE(flag_or(head, "lanOnly", false));

  // Items that are not strings are dropped and the rest keep their order. A lone string in place
  // of the array gives an empty list, not a list of one.
  EXPECT_EQ(string_items(Json{{"addrs", {"a", 1, nullptr, "b"}}}, "addrs"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(string_items(Json{{"addrs", "a"}}, "addrs").empty());
}

TEST(PeerFrames, PrefixIsBigEndianLengthInOneBuffer) {
  // An empty payload still makes a frame, four zero bytes long, so a reader can tell it from the
  // end of the stream.
  EXPECT_EQ(encode_frame({}), (Bytes{0, 0, 0, 0}));
  const Bytes payload{9, 8, 7};
  EXPECT_EQ(encode_frame(payload), (Bytes{0, 0, 0, 3, 9, 8, 7}));
  // 0x02000001 is 33554433, one byte more than 32 MiB. frame_length just decodes the prefix and
  // returns it; refusing the size is a separate step.
  EXPECT_EQ(frame_length({0x02, 0x00, 0x00, 0x01}), 33554433u);
  EXPECT_EQ(frame_too_large_text(33554433), "Iroh frame too large: 33554433");
}

TEST(PeerFrames, TheBodyBufferFollowsWhatHasArrived) {
  // An announced 32 MiB claims 256 KiB until bytes arrive, then at most twice what came.
  EXPECT_EQ(next_body_size(0, kMaxFrameLen), 256u * 1024);
  EXPECT_EQ(next_body_size(256 * 1024, kMaxFrameLen), 512u * 1024);
  EXPECT_EQ(next_body_size(5u << 20, kMaxFrameLen), 10u << 20);
  // With 20 MiB here, doubling would give 40 MiB, so the announced length caps the buffer.
  EXPECT_EQ(next_body_size(20u << 20, kMaxFrameLen), kMaxFrameLen);
  // A body shorter than the first step gets its exact size, 10 bytes and not 256 KiB.
  EXPECT_EQ(next_body_size(0, 10), 10u);
}

TEST(PeerDurations, LargestUnitWithoutTrailingZeros) {
  struct Row {
    std::chrono::nanoseconds d;
    const char *text;
  };
  // The unit is the largest that gives at least 1, and the fraction keeps every digit that is not
  // a trailing zero: 1000001 ns becomes 1.000001ms. Seconds are the top unit, so 61 s and 5 ms
  // stay 61.005s and do not turn into minutes.
  for (const Row &row :
       {Row{2500ms, "2.5s"}, Row{340ms, "340ms"}, Row{1s, "1s"}, Row{1500us, "1.5ms"},
        Row{1000001ns, "1.000001ms"}, Row{1500ns, "1.5\u00b5s"}, Row{999ns, "999ns"},
        Row{0ns, "0ns"}, Row{61s + 5ms, "61.005s"}})
    EXPECT_EQ(duration_text(row.d), row.text);
}

TEST(PeerAddresses, IdTextsTicketsAndThePrefix) {
  const std::string id = id_text_of(1);
  std::string upper = id;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (auto &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string ticket = transport::ticket_text(
      transport::EndpointAddr{*transport::EndpointId::parse(id),
                              std::nullopt,
                              {*transport::parse_socket_addr("127.0.0.1:4242")}});
  struct Row {
    std::string text;
    bool ok;
  };
  // White space around the whole text is trimmed, including U+3000 and U+00A0. The id may be in
  // upper case, but the prefix must be lower-case "iroh:" with nothing between it and the id, so
  // "iroh: " fails. A ticket is accepted with or without the prefix.
  for (const Row &row :
       {Row{"  iroh:" + id + " \t", true}, Row{upper, true}, Row{"\u3000" + id + "\u00a0", true},
        Row{"IROH:" + id, false}, Row{"iroh: " + id, false}, Row{id.substr(1), false},
        Row{"", false}, Row{"iroh:" + ticket, true}, Row{ticket, true}}) {
    auto addr = parse_peer_address(row.text);
    EXPECT_EQ(addr.ok(), row.ok) << row.text;
    if (!addr.ok()) {
      EXPECT_EQ(addr.error(), kInvalidPeerText);
    } else {
      EXPECT_EQ(addr->id.to_text(), id) << row.text;
    }
  }
  // A ticket keeps its addresses, a bare id has none.
  EXPECT_EQ(parse_peer_address(ticket)->direct.size(), 1u);
  EXPECT_TRUE(parse_peer_address(id)->direct.empty());
}

TEST(PeerAddresses, InstanceNamesCarryTheIdInTheirFirstLabel) {
  auto id = *transport::EndpointId::parse(id_text_of(3));
  const std::string label = id.to_base32();
  std::string upper = label;
  for (auto &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(endpoint_id_from_instance_name(label + "._irohv1._udp.local."), id);
  // A bare label without the service suffix is enough, and its case does not matter.
  EXPECT_EQ(endpoint_id_from_instance_name(upper), id);
  // 32 bytes are 256 bits, which at 5 bits a character need 52 characters, so a label cut to 50
  // cannot hold an id.
  EXPECT_FALSE(endpoint_id_from_instance_name(label.substr(0, 50) + "._irohv1._udp.local."));
  EXPECT_FALSE(endpoint_id_from_instance_name("not-base32!._irohv1._udp.local."));
  // 32 bytes that are no valid public key (a small-order point).
  std::vector<std::uint8_t> small_order(32, 0);
  small_order[0] = 1;
  // This text is well-formed Base32 of the right length, so the refusal has to come from the check
  // of the key itself.
  EXPECT_FALSE(endpoint_id_from_instance_name(transport::base32_encode(small_order)));
}

TEST(PeerBind, KeyLengthAndKeepOrReplace) {
  EXPECT_EQ(check_secret_key_length(Bytes(31)).error(), "Iroh secret key must be 32 bytes, got 31");
  EXPECT_EQ(check_secret_key_length(Bytes()).error(), "Iroh secret key must be 32 bytes, got 0");
  EXPECT_TRUE(check_secret_key_length(Bytes(32)).ok());

  struct Row {
    BoundShape bound;
    BindSwitches asked;
    bool keeps;
  };
  // The bound side lists same key, mdns in force and lanOnly; the asked side lists mdns and
  // lanOnly. An endpoint is kept when the key and lanOnly match and mdns is either not asked for
  // or already in force. Row three is replaced because that gives the failed lookup another try,
  // while row two keeps an endpoint that offers more than was asked.
  for (const Row &row : {
           Row{{true, true, false}, {true, false}, true},    // same everything
           Row{{true, true, false}, {false, false}, true},   // mdns off after mdns in force
           Row{{true, false, false}, {true, false}, false},  // mdns asked, lookup had failed
           Row{{true, false, false}, {false, false}, true},
           Row{{true, true, false}, {true, true}, false},  // other lanOnly
           Row{{false, true, true}, {true, true}, false},  // other key
       })
    EXPECT_EQ(keeps_endpoint(row.bound, row.asked), row.keeps);
}

TEST(PeerBind, RelayListAndSocketText) {
  EXPECT_EQ(relay_map(default_relay_urls())->size(), 4u);
  // One bad URL fails the whole list; it is not skipped in favour of the good one.
  EXPECT_FALSE(relay_map({"https://relay.example/", "not a url"}).ok());
  // IPv6 addresses are put in brackets so that the port can be told from the address.
  EXPECT_EQ(socket_list_text({*transport::parse_socket_addr("0.0.0.0:50123"),
                              *transport::parse_socket_addr("[::]:50124")}),
            "[0.0.0.0:50123, [::]:50124]");
  EXPECT_EQ(socket_list_text({}), "[]");
}

TEST(PeerRecords, InfoKeysRoundingAndSelection) {
  transport::PathSnapshot snap;
  transport::PathInfo a;
  a.id = 4;
  a.address = *transport::parse_socket_addr("10.0.0.2:7000");
  // Milliseconds are cut, not rounded: 1900 us is reported as 1. The age of 999 us below becomes 0
  // in the same way.
  a.rtt = 1900us;
  transport::PathInfo b = a;
  b.id = 5;
  b.address = *transport::parse_socket_addr("[fe80::1]:7001");
  snap.paths = {a, b};
  snap.selected = 5;
  StreamFacts facts{*transport::EndpointId::parse(id_text_of(2)), true, false, 999us};
  bool ever = false;
  // The third argument is an output: the call sets it to true here because the selected path,
  // number 5, is a direct one.
  Json info = info_object(facts, snap, ever);
  // The whole text is compared, so the order of the keys is checked along with the values.
  EXPECT_EQ(
      info.dump(),
      R"({"remoteEndpointId":")" + id_text_of(2) +
          R"(","outgoing":true,"direct":true,"everDirect":true,)"
          R"("selected":{"kind":"direct","address":"[fe80::1]:7001","selected":true,"rttMs":1},)"
          R"("paths":[{"kind":"direct","address":"10.0.0.2:7000","selected":false,"rttMs":1},)"
          R"({"kind":"direct","address":"[fe80::1]:7001","selected":true,"rttMs":1}],"ageMs":0})");
  EXPECT_TRUE(ever);

  // No selected path: null, not direct; the flag keeps what it had.
  snap.selected = 9;
  // No path has the id 9, so "direct" turns false, while "everDirect" is carried over from the
  // facts passed in.
  facts.ever_direct = true;
  info = info_object(facts, snap, ever);
  EXPECT_TRUE(info["selected"].is_null());
  EXPECT_FALSE(info["direct"].get<bool>());
  EXPECT_TRUE(info["everDirect"].get<bool>());
  for (const auto &p : info["paths"]) EXPECT_FALSE(p["selected"].get<bool>());
}

TEST(PeerRecords, StatusKeysAndOrderedPeers) {
  EndpointFacts f;
  f.id = *transport::EndpointId::parse(id_text_of(1));
  f.bound_sockets = {*transport::parse_socket_addr("127.0.0.1:5")};
  f.lan_peers = {*transport::EndpointId::parse(id_text_of(3)),
                 *transport::EndpointId::parse(id_text_of(2))};
  f.open_streams = 2;
  Json s = status_object(f);
  std::vector<std::string> keys;
  for (auto &[k, v] : s.items()) keys.push_back(k);
  // Comparing vectors checks the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"endpointId", "homeRelay", "directAddresses",
                                            "boundSockets", "mdns", "lanPeers", "openStreams"}));
  EXPECT_TRUE(s["homeRelay"].is_null());
  ASSERT_EQ(s["lanPeers"].size(), 2u);
  // The ids must come out in ascending order of their text, whichever way round they were put in
  // above.
  EXPECT_LT(s["lanPeers"][0].get<std::string>(), s["lanPeers"][1].get<std::string>());
  EXPECT_EQ(unbound_status().dump(), R"({"bound":false})");
}

}  // namespace
}  // namespace quelt::peer
