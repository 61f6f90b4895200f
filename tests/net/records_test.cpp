// The network records: reading requests from parsed values and from text (both shapes, presence
// rules, the exact messages and where reading stopped), writing replies in declared order.
#include "net/records.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/records.hpp"

namespace quelt {
namespace {

using namespace net;
using namespace testing_support;

TEST(ConnectRequestReader, ObjectAndArrayFormsGiveTheSameRecord) {
  // Unknown keys are skipped even when they hold nested values, and the order of keys is free. In
  // the array form position alone decides, in the order host, port, tls.
  for (auto text :
       {R"({"host":"mail.example","port":443,"tls":true,"extra":{"x":[1]}})",
        R"({"tls":true,"port":443,"host":"mail.example"})", R"(["mail.example",443,true])"}) {
    auto r = record_from<ConnectRequest>(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r->host, "mail.example");
    EXPECT_EQ(r->port, 443);
    EXPECT_TRUE(r->tls);
  }
}

TEST(ConnectRequestReader, Errors) {
  struct Case {
    std::string_view text, error;
  };
  // The texts are part of the contract and are compared exactly. When several fields are missing,
  // the first one in declared order is named, so `{}` complains about `host`. Numbers are not
  // converted: 443.0 is refused for being a floating-point value, and 70000 for exceeding the u16
  // maximum of 65535.
  const Case cases[] = {
      {R"(["h",443])", "invalid length 2, expected struct ConnectRequest with 3 elements"},
      {R"(["h",443,true,1])", "invalid length 4, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct ConnectRequest with 3 elements"},
      {R"({})", "missing field `host`"},
      {R"({"port":1,"tls":true})", "missing field `host`"},
      {R"({"host":"h","tls":true})", "missing field `port`"},
      {R"({"host":"h","port":70000,"tls":true})", "invalid value: integer `70000`, expected u16"},
      {R"({"host":"h","port":443.0,"tls":true})",
       "invalid type: floating point `443.0`, expected u16"},
      {R"({"host":"h","port":"443","tls":true})", R"(invalid type: string "443", expected u16)"},
      {R"({"host":"h","port":-1,"tls":true})", "invalid value: integer `-1`, expected u16"},
      {R"({"host":null,"port":1,"tls":true})", "invalid type: null, expected a string"},
      {R"({"host":"h","port":1,"tls":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"("mail.example:443")",
       R"(invalid type: string "mail.example:443", expected struct ConnectRequest)"},
      {R"(5)", "invalid type: integer `5`, expected struct ConnectRequest"},
      {R"(null)", "invalid type: null, expected struct ConnectRequest"},
      {R"([1,443,true])", "invalid type: integer `1`, expected a string"},
  };
  // `record_error` gives the message without a position; the RecordFromText tests check the same
  // messages with one.
  for (const auto &c : cases) EXPECT_EQ(record_error<ConnectRequest>(c.text), c.error) << c.text;
}

TEST(GetRequestReader, AllowedCredentialsDefaultToEmpty) {
  // Leaving out the list is allowed and gives an empty one, unlike the other fields of this
  // request.
  auto r = record_from<GetRequest>(R"({"rpId":"r","challenge":"c","prfSalt":"s"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->allow_credential_ids.empty());
  // In an array the list keeps its place as the third element, so `prfSalt` is the fourth.
  auto a = record_from<GetRequest>(R"(["r","c",["k1","k2"],"s"])");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->allow_credential_ids, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(record_error<GetRequest>(R"({"rpId":"r","challenge":"c"})"), "missing field `prfSalt`");
  // The default covers an absent key only: an explicit null is a value of the wrong type.
  EXPECT_EQ(record_error<GetRequest>(
                R"({"rpId":"r","challenge":"c","allowCredentialIds":null,"prfSalt":"s"})"),
            "invalid type: null, expected a sequence");
  // A field with a default passed over at the end of an array: the next required one is named.
  EXPECT_EQ(record_error<GetRequest>(R"(["r","c"])"),
            "invalid length 3, expected struct GetRequest with 4 elements");
}

TEST(CreateRequestReader, DisplayNameIsOptional) {
  // An absent key, an explicit null, and a null in the array all mean "no display name". Here null
  // is accepted, in contrast to the defaulted list of GetRequest.
  for (
      auto text :
      {R"({"rpId":"r","challenge":"c","userId":"u","userName":"n","prfSalt":"s"})",
       R"({"rpId":"r","challenge":"c","userId":"u","userName":"n","displayName":null,"prfSalt":"s"})",
       R"(["r","c","u","n",null,"s"])"}) {
    auto r = record_from<CreateRequest>(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_FALSE(r->display_name.has_value());
    EXPECT_EQ(r->prf_salt, "s");
  }
  auto named = record_from<CreateRequest>(R"(["r","c","u","n","Ann","s"])");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->display_name, "Ann");
  // Null is the only other type let through; the message speaks of a string and does not mention
  // that the field is optional.
  EXPECT_EQ(
      record_error<CreateRequest>(
          R"({"rpId":"r","challenge":"c","userId":"u","userName":"n","displayName":7,"prfSalt":"s"})"),
      "invalid type: integer `7`, expected a string");
  // The array form needs the optional element too.
  EXPECT_EQ(record_error<CreateRequest>(R"(["r","c","u","n"])"),
            "invalid length 4, expected struct CreateRequest with 6 elements");
}

TEST(FetchRequestReader, HeadersArePairsInOrder) {
  auto r = record_from<FetchRequest>(
      R"({"id":"1","url":"https://x","method":"GET","headers":[["b","2"],["a","1"]],"redirect":"follow"})");
  ASSERT_TRUE(r.ok()) << r.error();
  // "b" comes before "a" as in the text: headers are a list of pairs, and nothing sorts or merges
  // them.
  EXPECT_EQ(r->headers, (json_io::PairList{{"b", "2"}, {"a", "1"}}));
  // Each header must have exactly two elements; the length in the message is that of the inner
  // array.
  EXPECT_EQ(record_error<FetchRequest>(
                R"({"id":"1","url":"u","method":"GET","headers":[["b"]],"redirect":"follow"})"),
            "invalid length 1, expected a tuple of size 2");
  // The object form, common for headers elsewhere, is refused, and there is no default either: a
  // request without headers has to pass an empty array.
  EXPECT_EQ(record_error<FetchRequest>(
                R"({"id":"1","url":"u","method":"GET","headers":{"b":"2"},"redirect":"follow"})"),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(
      record_error<FetchRequest>(R"({"id":"1","url":"u","method":"GET","redirect":"follow"})"),
      "missing field `headers`");
}

TEST(RecordFromText, MessagesEndWithWhereReadingStopped) {
  struct Case {
    std::string_view text, error;
  };
  // The column is the number of bytes of the line read so far. In the first case the value "443"
  // takes up columns 20 to 24, so the error stands at 24, its last byte. For a wrong array only
  // the colon at column 8 has been passed, and the bracket itself is not counted.
  const Case cases[] = {
      // After a wrong scalar.
      {R"({"host":"a","port":"443","tls":true})",
       R"(invalid type: string "443", expected u16 at line 1 column 24)"},
      {R"({"host":"a","port":70000,"tls":true})",
       "invalid value: integer `70000`, expected u16 at line 1 column 24"},
      // Before a wrong array or object.
      {R"({"host":["a"],"port":1,"tls":true})",
       "invalid type: sequence, expected a string at line 1 column 8"},
      // After the closing brace or bracket of the record.
      {"{\n  \"port\": 443,\n  \"tls\": true\n}", "missing field `host` at line 4 column 1"},
      {R"(["h",443])",
       "invalid length 2, expected struct ConnectRequest with 3 elements at line 1 column 9"},
      {R"(["h",443,true,null])",
       "invalid length 4, expected fewer elements in array at line 1 column 19"},
      // After the repeated key, before its value is looked at.
      {R"({"host":"a","host":5})", "duplicate field `host` at line 1 column 18"},
      {"\"x\"", R"(invalid type: string "x", expected struct ConnectRequest at line 1 column 3)"},
      // Syntax errors carry the position too.
      {R"({"host":"a",)", "(syntax)"},
      {"", "(syntax)"},
      {R"({"host":"a"} x)", "(syntax)"},
  };
  for (const auto &c : cases) {
    std::string error = text_error<ConnectRequest>(c.text);
    // For malformed JSON the wording comes from the parser, so only two things are fixed: the
    // message ends with a position, and the library's own exception prefix has been removed.
    if (c.error == "(syntax)") {
      EXPECT_TRUE(std::regex_search(error, std::regex(" at line \\d+ column \\d+$"))) << error;
      EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, c.error) << c.text;
    }
  }
}

TEST(RecordFromText, SameRecordAsFromAValue) {
  // Blanks and a line end around the value are allowed, unlike the stray `x` after the closing
  // brace in the syntax cases above.
  auto r = json_io::read_text_as<ConnectRequest>(" [\"h\", 25, false] \n");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->host, "h");
  EXPECT_EQ(r->port, 25);
}

TEST(RecordFromText, PositionsCountAByteOrderMark) {
  // The mark is three bytes long. Without it the value `true` would end at column 23, so with it
  // the error stands at column 26.
  EXPECT_EQ(text_error<ConnectRequest>("\xEF\xBB\xBF{\"host\":\"a\",\"port\":true,\"tls\":true}"),
            "invalid type: boolean `true`, expected u16 at line 1 column 26");
}

TEST(RecordWriters, KeyOrderAndAbsentMembers) {
  // Members come out in declared order whatever their values, and an unset optional is left out
  // instead of being written as null. A false value is set and therefore written, as the
  // `backupState` of the third case shows.
  const WrittenCase cases[] = {
      {compact(FetchResponse{200, "OK", {{"b", "2"}, {"a", "1"}}, true}),
       R"({"status":200,"statusText":"OK","headers":[["b","2"],["a","1"]],"streaming":true})"},
      {compact(PasskeyResult{"Y3JlZA==", std::nullopt, std::nullopt, std::nullopt}),
       R"({"credentialId":"Y3JlZA=="})"},
      {compact(PasskeyResult{"Y3JlZA==", "cHJm", true, false}),
       R"({"credentialId":"Y3JlZA==","prfFirst":"cHJm","backupEligible":true,"backupState":false})"},
      // No backup state without the eligibility flag.
      {compact(PasskeyResult{"x", std::nullopt, std::nullopt, true}), R"({"credentialId":"x"})"},
      {compact(PasskeyError{"NotAllowedError", "cancelled"}),
       R"({"code":"NotAllowedError","message":"cancelled"})"},
      {compact(OAuthPrepareResult{"s1", "http://localhost:5000"}),
       R"({"id":"s1","redirectUri":"http://localhost:5000"})"},
      // Text escapes only quote, backslash and control characters.
      {compact(PasskeyError{"q\"b\\c\x01", "é/€\x7f"}),
       "{\"code\":\"q\\\"b\\\\c\\u0001\",\"message\":\"é/€\x7f\"}"},
  };
  // The comparison is on the serialized text and not on parsed values, since parsing could hide a
  // change in key order or escaping.
  for (const auto &c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace quelt
