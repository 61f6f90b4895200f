// iroh_call as the page sends it: framing and op validation, the unbound answers, and bind
// (key check, keep or replace, the home-relay wait, the secret key kept out of every text).
#include <gtest/gtest.h>

#include "base/log_setup.hpp"
#include "peer_test_support.hpp"

namespace quelt::peer {
namespace {

using namespace testing;

TEST(IrohCall, FramingAndOpValidation) {
  Page page;
  // Bodies that are no store frame.
  EXPECT_EQ(page.call_body(nlohmann::json("AAE=")).error(), "store frame too short");
  EXPECT_EQ(page.call_body(nlohmann::json("not base64!")).error(), "expected base64");
  EXPECT_EQ(page.call_body(nlohmann::json::array({5, 0, 0, 0, '{'})).error(),
            "store frame truncated");
  // Heads without a string op.
  for (const Json &head :
       {Json::array({"bind"}), Json("bind"), Json{{"id", "i1"}}, Json{{"op", 5}}, Json(nullptr)})
    EXPECT_EQ(page.error(head), "missing op") << head.dump();
  for (const char *op : {"Bind", " bind", ""})
    EXPECT_EQ(page.error({{"op", op}}), std::string("unknown Iroh op ") + op);
}

TEST(IrohCall, UnboundAnswers) {
  Page page;
  EXPECT_EQ(page.ok({{"op", "status"}}).head.dump(), R"({"bound":false})");
  // The bound check comes before the arguments are read.
  EXPECT_EQ(page.error({{"op", "read"}}), "Iroh is not bound yet");
  for (const char *op :
       {"connect", "write", "read", "info", "ticket", "listen", "accept", "lanHint"})
    EXPECT_EQ(page.error({{"op", op}, {"id", "i1"}, {"peer", "x"}, {"endpointId", "x"}}),
              "Iroh is not bound yet")
        << op;
  for (const Json &head : {Json{{"op", "close"}}, Json{{"op", "close"}, {"id", "i1"}},
                           Json{{"op", "unlisten"}}, Json{{"op", "unlisten"}, {"alpn", "x/1"}}}) {
    auto r = page.ok(head, Bytes{1, 2, 3});
    EXPECT_EQ(r.head.dump(), "{}") << head.dump();
    EXPECT_TRUE(r.payload.empty());
  }
}

// A bind with relays that waits only briefly for its home relay.
PeerSettings short_relay_wait() {
  PeerSettings s = loopback_settings();
  s.home_relay_wait = 50ms;
  return s;
}

TEST(IrohCall, BindChecksTheKeyAndKeepsOrReplaces) {
  Page page(short_relay_wait());
  EXPECT_EQ(page.error({{"op", "bind"}}, Bytes(31)), "Iroh secret key must be 32 bytes, got 31");
  EXPECT_EQ(page.error({{"op", "bind"}}), "Iroh secret key must be 32 bytes, got 0");

  auto first = page.bind(1);
  EXPECT_EQ(first.head["endpointId"], id_text_of(1));
  ASSERT_TRUE(first.head["port"].is_number());
  EXPECT_TRUE(first.payload.empty());
  std::vector<std::string> keys;
  for (auto &[k, v] : first.head.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpointId", "port"}));

  // A stream and a listener on the first endpoint.
  Page other;
  other.bind(2);
  other.ok({{"op", "listen"}});
  const std::string s1 = page.connect(other.ticket());
  EXPECT_EQ(s1, "i1");
  page.ok({{"op", "listen"}, {"alpn", "x/1"}});

  // A short key leaves everything as it was.
  EXPECT_FALSE(page.call({{"op", "bind"}}, Bytes(31)).ok());
  EXPECT_TRUE(page.call({{"op", "info"}, {"id", s1}}).ok());

  // Same key and switches: kept, the same port; streams and listeners closed; numbering goes on.
  auto again = page.bind(1);
  EXPECT_EQ(again.head, first.head);
  EXPECT_EQ(page.error({{"op", "read"}, {"id", s1}}), "Iroh stream is closed");
  EXPECT_TRUE(page.ok({{"op", "accept"}, {"alpn", "x/1"}}).head.is_null());
  EXPECT_EQ(page.connect(other.ticket()), "i2");

  // Another lanOnly: replaced, the same id on a new endpoint whose ids start again.
  auto replaced = page.bind(1, {{"lanOnly", false}, {"mdns", false}});
  EXPECT_EQ(replaced.head["endpointId"], id_text_of(1));
  EXPECT_EQ(page.error({{"op", "info"}, {"id", "i2"}}), "Iroh stream is closed");
  EXPECT_EQ(page.connect(other.ticket()), "i1");
}

TEST(IrohCall, BindWithRelaysWaitsForAHomeRelayAndOpsWaitForTheBind) {
  log::LogCapture logs;
  Page page;
  auto started = std::chrono::steady_clock::now();
  auto bind = page.call_async({{"op", "bind"}, {"mdns", false}}, key_bytes(4));
  // A status asked while the bind waits answers after it, describing its endpoint.
  std::this_thread::sleep_for(300ms);
  auto status = page.call_async({{"op", "status"}});
  EXPECT_EQ(status.wait_for(6s), std::future_status::timeout);
  auto bound = bind.get();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(bound.ok()) << bound.error();
  EXPECT_GE(took, 8s);
  EXPECT_LT(took, 12s);
  auto s = status.get();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->head["endpointId"], id_text_of(4));
  EXPECT_TRUE(s->head["homeRelay"].is_null());
  EXPECT_NE(logs.text().find("quelt_iroh] iroh: no home relay within 8s, continuing (LAN only "
                             "for now)"),
            std::string::npos)
      << logs.text();

  // lanOnly: no wait.
  started = std::chrono::steady_clock::now();
  page.bind(5);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(IrohCall, AFailedReplaceLeavesNothingBound) {
  PeerSettings settings = loopback_settings();
  settings.relay_urls = {"https://relay.quelt.app/", "no relay url"};
  Page page(settings);
  page.bind(1);
  // Not lanOnly: replaced, and the relay list cannot be made.
  EXPECT_FALSE(page.call({{"op", "bind"}, {"lanOnly", false}}, key_bytes(1)).ok());
  EXPECT_EQ(page.ok({{"op", "status"}}).head.dump(), R"({"bound":false})");
  EXPECT_EQ(page.error({{"op", "ticket"}}), "Iroh is not bound yet");
}

// A multicast-DNS lookup that can be told to fail, counting how often it was made.
struct FakeMdns : MdnsLookup {
  std::vector<transport::LookupRecord> resolve(const transport::EndpointId &) override {
    return {};
  }
  transport::EventStream<MdnsPeerEvent> subscribe() override {
    return source.subscribe(async::runtime().workers());
  }
  ~FakeMdns() override { source.close(); }
  transport::EventSource<MdnsPeerEvent> source;
};

TEST(IrohCall, MulticastDnsDecidesKeepOrReplace) {
  log::LogCapture logs;
  auto fail = std::make_shared<std::atomic<bool>>(true);
  auto made = std::make_shared<std::atomic<int>>(0);
  PeerSettings settings = loopback_settings();
  settings.lan.mdns_lookup =
      [fail, made](const transport::Endpoint &) -> Result<std::shared_ptr<MdnsLookup>> {
    ++*made;
    if (*fail) return make_error("no multicast here");
    return std::shared_ptr<MdnsLookup>(std::make_shared<FakeMdns>());
  };
  Page page(settings);
  const auto port = page.bind(1, {{"mdns", true}}).head["port"];
  EXPECT_FALSE(page.ok({{"op", "status"}}).head["mdns"].get<bool>());
  EXPECT_NE(logs.text().find("iroh: mDNS is not available: no multicast here"), std::string::npos);
  EXPECT_NE(logs.text().find("iroh: DNS-SD browsing is not available: no DNS-SD in this test"),
            std::string::npos);
  EXPECT_NE(logs.text().find("(mdns: false, sockets: [127.0.0.1:"), std::string::npos);
  // mdns asked again after the lookup failed: replaced, the lookup is tried again.
  *fail = false;
  const auto port2 = page.bind(1, {{"mdns", true}}).head["port"];
  EXPECT_NE(port2, port);
  EXPECT_EQ(made->load(), 2);
  EXPECT_TRUE(page.ok({{"op", "status"}}).head["mdns"].get<bool>());
  // mdns off after it is in force: kept, and it stays on.
  EXPECT_EQ(page.bind(1, {{"mdns", false}}).head["port"], port2);
  EXPECT_TRUE(page.ok({{"op", "status"}}).head["mdns"].get<bool>());
  // The string "false" counts as absent, that is true: kept as well.
  EXPECT_EQ(page.bind(1, {{"mdns", "false"}}).head["port"], port2);
  EXPECT_EQ(made->load(), 2);
}

TEST(IrohCall, TheSecretKeyAppearsInNoLogLine) {
  log::LogCapture logs(log::parse_log_filter("trace"));
  Page page(short_relay_wait());
  Bytes key = key_bytes(9);
  page.bind(9);
  page.bind(9, {{"lanOnly", false}});
  EXPECT_FALSE(page.call({{"op", "bind"}, {"lanOnly", true}}, Bytes(33, 7)).ok());
  const std::string text = logs.text();
  EXPECT_NE(text.find("iroh: bound " + id_text_of(9)), std::string::npos) << text;
  for (const std::string &form :
       {transport::hex_text(key), base64_encode(key),
        std::string(reinterpret_cast<const char *>(key.data()), key.size())})
    EXPECT_EQ(text.find(form), std::string::npos);
}

}  // namespace
}  // namespace quelt::peer
