// Reading the command records from parsed JSON values (command arguments and frame heads):
// both shapes, presence rules and the exact messages.
#include <gtest/gtest.h>

#include "agent/records.hpp"
#include "base/json_record.hpp"
#include "files/records.hpp"
#include "hosted/records.hpp"
#include "net/records.hpp"

namespace quelt {
namespace {

using namespace net;
using namespace agent;
using namespace files;
using namespace hosted;

using json_io::JsonView;
using nlohmann::json;

// The text must be valid JSON, since json::parse throws otherwise. The errors seen through this
// helper are therefore about the shape and types of a value, not its syntax.
template <class T>
Result<T> read(std::string_view text) {
  json value = json::parse(text);
  return json_io::read_as<T>(JsonView(value));
}

// A text that is read without error gives "(read)", so a case that expects an error fails with a
// plain difference instead of asking a good result for its error.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read<T>(text);
  return r.ok() ? std::string("(read)") : r.error();
}

// In the object form the order of members is free and an unknown one such as "extra" is passed
// over. In the array form the position decides: host, port, tls.
TEST(ConnectRequestReader, ObjectAndArrayFormsGiveTheSameRecord) {
  for (auto text :
       {R"({"host":"mail.example","port":443,"tls":true,"extra":{"x":[1]}})",
        R"({"tls":true,"port":443,"host":"mail.example"})", R"(["mail.example",443,true])"}) {
    auto r = read<ConnectRequest>(text);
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
  // A short array is reported with the number of elements it has, a long one as having too many.
  // For numbers, the kind is told apart from the range: 70000 is an integer above the u16 limit of
  // 65535, so its value is invalid, while 443.0 is a floating point number, so its type is invalid
  // although it is whole. With several fields missing, as in {}, the first in record order is
  // named.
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
  for (const auto &c : cases) EXPECT_EQ(error_of<ConnectRequest>(c.text), c.error) << c.text;
}

// Integers, negative numbers, fractions and exponents are all taken as doubles, so 1e2 becomes
// 100. No sign or size rule applies to width and height at this stage.
TEST(RegionReader, AcceptsAnyNumber) {
  auto r = read<Region>(R"({"x":-1,"y":0.5,"width":1e2,"height":3})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->x, -1.0);
  EXPECT_EQ(r->y, 0.5);
  EXPECT_EQ(r->width, 100.0);
  EXPECT_EQ(r->height, 3.0);
  EXPECT_TRUE(read<Region>("[1,2,3,4]").ok());
  EXPECT_EQ(error_of<Region>(R"({"x":null,"y":0,"width":1,"height":1})"),
            "invalid type: null, expected f64");
  EXPECT_EQ(error_of<Region>("[1,2,3]"),
            "invalid length 3, expected struct Region with 4 elements");
}

// The default applies when the member is absent. In an array it also fills a place past the end
// and still counts: ["r","c"] has two elements, the third is defaulted and the fourth is missing,
// which gives length 3 in the message.
TEST(GetRequestReader, AllowedCredentialsDefaultToEmpty) {
  auto r = read<GetRequest>(R"({"rpId":"r","challenge":"c","prfSalt":"s"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->allow_credential_ids.empty());
  // The credential list is third in the array form, before the salt, so leaving it out there would
  // put the salt in its place.
  auto a = read<GetRequest>(R"(["r","c",["k1","k2"],"s"])");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->allow_credential_ids, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(error_of<GetRequest>(R"({"rpId":"r","challenge":"c"})"), "missing field `prfSalt`");
  // A null is a value that is present, so it is read as a list and refused instead of being
  // replaced by the default.
  EXPECT_EQ(error_of<GetRequest>(
                R"({"rpId":"r","challenge":"c","allowCredentialIds":null,"prfSalt":"s"})"),
            "invalid type: null, expected a sequence");
  // A field with a default passed over at the end of an array: the next required one is named.
  EXPECT_EQ(error_of<GetRequest>(R"(["r","c"])"),
            "invalid length 3, expected struct GetRequest with 4 elements");
}

// Absent and null both mean no display name in the object form. In the array form null has to hold
// the fifth place, so that the salt stays sixth.
TEST(CreateRequestReader, DisplayNameIsOptional) {
  for (
      auto text :
      {R"({"rpId":"r","challenge":"c","userId":"u","userName":"n","prfSalt":"s"})",
       R"({"rpId":"r","challenge":"c","userId":"u","userName":"n","displayName":null,"prfSalt":"s"})",
       R"(["r","c","u","n",null,"s"])"}) {
    auto r = read<CreateRequest>(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_FALSE(r->display_name.has_value());
    EXPECT_EQ(r->prf_salt, "s");
  }
  auto named = read<CreateRequest>(R"(["r","c","u","n","Ann","s"])");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->display_name, "Ann");
  // Being optional does not loosen the type: a value other than null must be a string.
  EXPECT_EQ(
      error_of<CreateRequest>(
          R"({"rpId":"r","challenge":"c","userId":"u","userName":"n","displayName":7,"prfSalt":"s"})"),
      "invalid type: integer `7`, expected a string");
  // The array form needs the optional element too.
  EXPECT_EQ(error_of<CreateRequest>(R"(["r","c","u","n"])"),
            "invalid length 4, expected struct CreateRequest with 6 elements");
}

TEST(FetchRequestReader, HeadersArePairsInOrder) {
  auto r = read<FetchRequest>(
      R"({"id":"1","url":"https://x","method":"GET","headers":[["b","2"],["a","1"]],"redirect":"follow"})");
  ASSERT_TRUE(r.ok()) << r.error();
  // The pairs stay as sent, "b" before "a". A list of pairs also leaves room for a repeated header
  // name, which a map would merge.
  EXPECT_EQ(r->headers, (json_io::PairList{{"b", "2"}, {"a", "1"}}));
  EXPECT_EQ(error_of<FetchRequest>(
                R"({"id":"1","url":"u","method":"GET","headers":[["b"]],"redirect":"follow"})"),
            "invalid length 1, expected a tuple of size 2");
  // The object form of headers, which HostedResponseHeader takes, is refused here: each of the two
  // records has its own shape.
  EXPECT_EQ(error_of<FetchRequest>(
                R"({"id":"1","url":"u","method":"GET","headers":{"b":"2"},"redirect":"follow"})"),
            "invalid type: map, expected a sequence");
  // This list has no default, unlike the one in GetRequest, so a request without headers must send
  // an empty list.
  EXPECT_EQ(error_of<FetchRequest>(R"({"id":"1","url":"u","method":"GET","redirect":"follow"})"),
            "missing field `headers`");
}

// Headers come last and have a default, so an array may end after two elements and still be
// complete.
TEST(HostedResponseHeaderReader, HeadersDefaultToEmpty) {
  for (auto text : {R"({"id":7,"status":200})", R"([7,200])"}) {
    auto r = read<HostedResponseHeader>(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r->id, 7u);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->headers.empty());
  }
  auto h = read<HostedResponseHeader>(R"({"id":1,"status":404,"headers":{"x":"1","a":"2"}})");
  ASSERT_TRUE(h.ok());
  // The expected map names "a" first although the text gives "x" first: here the order of the
  // headers does not matter.
  EXPECT_EQ(h->headers, (json_io::TextMap{{"a", "2"}, {"x", "1"}}));
  EXPECT_EQ(error_of<HostedResponseHeader>(R"({"id":-3,"status":200})"),
            "invalid value: integer `-3`, expected u64");
  // Three elements are the full record, so the fourth is refused, not passed over as an unknown
  // member of an object would be.
  EXPECT_EQ(error_of<HostedResponseHeader>(R"([1,200,{},4])"),
            "invalid length 4, expected fewer elements in array");
  // Header values are not converted: the number 1 is an error, not the text "1".
  EXPECT_EQ(error_of<HostedResponseHeader>(R"({"id":1,"status":200,"headers":{"a":1}})"),
            "invalid type: integer `1`, expected a string");
}

TEST(FileHeaderReader, BothFieldsRequired) {
  auto r = read<FileHeader>(R"({"identityId":"i","path":"a/b"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->identity_id, "i");
  // Member names are matched by case, so "identityid" counts as an unknown member and the required
  // field is reported missing.
  EXPECT_EQ(error_of<FileHeader>(R"({"identityid":"i","path":"a"})"), "missing field `identityId`");
  EXPECT_EQ(error_of<FileHeader>(R"(["i"])"),
            "invalid length 1, expected struct FileHeader with 2 elements");
}

TEST(PageToolReader, DefaultsAndNulls) {
  auto r = read<PageTool>(R"({"name":"n","hash":"h"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->description, "");
  // Compared as text, so the order of members counts too: type before properties. A tool sent
  // without a schema is thus described as taking an object with no declared properties.
  EXPECT_EQ(json_io::dump_compact(r->input_schema), R"({"type":"object","properties":{}})");
  EXPECT_FALSE(r->annotations.has_value());

  // The two nulls differ in effect. The schema can hold any JSON value, so it keeps the null and
  // its default is not used; for the annotations null means the same as absent.
  auto nulls = read<PageTool>(R"({"name":"n","hash":"h","inputSchema":null,"annotations":null})");
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_TRUE(nulls->input_schema.is_null());
  EXPECT_FALSE(nulls->annotations.has_value());

  auto full = read<PageTool>(R"(["n","d",{"type":"string"},{"readOnlyHint":true},"h"])");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->description, "d");
  EXPECT_EQ(full->annotations->at("readOnlyHint"), true);

  // The name is there, and description, schema and annotations are filled in and counted, which
  // makes 4. The hash has no default, so reading stops at it.
  EXPECT_EQ(error_of<PageTool>(R"(["n"])"),
            "invalid length 4, expected struct PageTool with 5 elements");
  EXPECT_EQ(error_of<PageTool>(R"({"name":"n","description":null,"hash":"h"})"),
            "invalid type: null, expected a string");
}

TEST(PageToolReader, ToolsListReadsEachElementInEitherForm) {
  // The second tool is in array form, and its schema is the bare string "x": the reader keeps
  // whatever JSON value stands there and does not ask for an object.
  json tools = json::parse(R"([{"name":"a","hash":"1"},["b","","x",null,"2"]])");
  auto r = read_page_tools(JsonView(tools));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].name, "b");
  EXPECT_EQ((*r)[1].input_schema, "x");

  // A single tool is not taken as a list of one.
  json not_list = json::parse(R"({"name":"a","hash":"1"})");
  EXPECT_EQ(read_page_tools(JsonView(not_list)).error(), "invalid type: map, expected a sequence");
  // One bad element fails the whole list, though the first tool is good. The error is the
  // element's own message, without its position.
  json bad_element = json::parse(R"([{"name":"a","hash":"1"},{"name":"b"}])");
  EXPECT_EQ(read_page_tools(JsonView(bad_element)).error(), "missing field `hash`");
}

}  // namespace
}  // namespace quelt
