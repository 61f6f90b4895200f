// The passkey ceremonies against a fake table of the platform's functions: the client data, every
// option handed over, the PRF salt, the results and the error mapping; and the checks of the
// commands before a ceremony starts.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <thread>

#include "base/log_setup.hpp"
#include "net/passkeys.hpp"

namespace quelt::net {
namespace {

// Stands in for the system's passkey functions: it keeps a copy of the last call of each kind and
// answers with the values set here. The table's functions capture `this`, so an instance must stay
// where it was built and must not be copied or moved.
struct FakePlatform {
  PasskeyPlatform table;
  std::optional<MakeCredentialCall> made;
  std::optional<GetAssertionCall> asked;
  // Follows the HRESULT convention: zero or more is success, a negative value is a failure.
  std::int32_t code = 0;
  std::optional<CreatedCredential> created = CreatedCredential{{1, 2, 3}};
  // A version 3 record with credential id {9, 9} and PRF output {7, 7, 7}; the expected values in
  // the tests derive from these bytes.
  std::optional<Assertion> assertion = Assertion{3, {9, 9}, Bytes{7, 7, 7}};
  std::optional<std::u16string> name = u"NTE_BAD";
  FakePlatform() {
    table.api_version = [] { return 4u; };
    table.error_name = [this](std::int32_t) { return name; };
    // The line break and the space at the end are deliberate: messages and log lines must come out
    // with them trimmed.
    table.system_message = [](std::int32_t) { return std::string("Bad thing.\r\n "); };
    table.make_credential = [this](const MakeCredentialCall &call,
                                   std::optional<CreatedCredential> &out) {
      made = call;
      // The result is filled in on success only. With `code` 0 and an emptied `created`, the fake
      // reports success without a record, which ErrorMapping uses.
      if (code >= 0) out = created;
      return code;
    };
    table.get_assertion = [this](const GetAssertionCall &call, std::optional<Assertion> &out) {
      asked = call;
      if (code >= 0) out = assertion;
      return code;
    };
  }
};

std::string text_of(const Bytes &b) {
  return std::string(b.begin(), b.end());
}

TEST(Passkeys, ClientData) {
  // The bytes FB FF are "+/8=" in plain base64, so "-_8" shows both the URL alphabet and the
  // dropped padding. The text is pinned exactly, including its key order, because its bytes are
  // what gets handed to the platform.
  EXPECT_EQ(client_data_json("webauthn.get", Bytes{0xFB, 0xFF}),
            "{\"type\":\"webauthn.get\",\"challenge\":\"-_8\",\"origin\":\"https://quelt.app\","
            "\"crossOrigin\":false}");
}

TEST(Passkeys, CreationHandsOverEveryOption) {
  FakePlatform fake;
  // Only the address of this variable matters: it serves as a window handle that must reach the
  // platform unchanged.
  int window = 0;
  auto out = make_passkey_credential(fake.table, &window, Bytes{1}, Bytes{5, 6}, "ann", "Ann A");
  ASSERT_TRUE(std::holds_alternative<PasskeyCeremonyOutput>(out));
  EXPECT_EQ(std::get<PasskeyCeremonyOutput>(out).credential_id, (Bytes{1, 2, 3}));
  // The fake's creation record carries no PRF output, so the result has none, even though the PRF
  // is requested below.
  EXPECT_FALSE(std::get<PasskeyCeremonyOutput>(out).prf_first);
  const auto &c = *fake.made;
  EXPECT_EQ(c.window, &window);
  EXPECT_EQ(c.rp_id, u"quelt.app");
  EXPECT_EQ(c.rp_name, u"WextalDB Quelt");
  EXPECT_EQ(c.user_id, (Bytes{5, 6}));
  EXPECT_EQ(c.user_name, u"ann");
  EXPECT_EQ(c.display_name, u"Ann A");
  // The order of the two algorithms is checked along with their values.
  ASSERT_EQ(c.parameters.size(), 2u);
  EXPECT_EQ(c.parameters[0].type, u"public-key");
  EXPECT_EQ(c.parameters[0].algorithm, -7);
  EXPECT_EQ(c.parameters[1].algorithm, -257);
  // The challenge {1} has to appear inside the client data. Its exact layout is covered by the
  // ClientData test, so comparing with the same function is enough here.
  EXPECT_EQ(text_of(c.client_data), client_data_json("webauthn.create", Bytes{1}));
  EXPECT_EQ(c.hash_algorithm, u"SHA-256");
  EXPECT_EQ(c.options_version, 6u);
  // Two minutes, in milliseconds; the sign-in call below uses the same limit.
  EXPECT_EQ(c.timeout_ms, 120000u);
  EXPECT_EQ(c.extension, u"hmac-secret");
  EXPECT_TRUE(c.extension_value);
  EXPECT_EQ(c.authenticator_attachment, 0u);
  EXPECT_TRUE(c.require_resident_key);
  EXPECT_EQ(c.user_verification, 1u);
  EXPECT_EQ(c.attestation, 1u);
  EXPECT_EQ(c.flags, 0u);
  EXPECT_TRUE(c.prefer_resident_key);
  EXPECT_FALSE(c.browser_in_private_mode);
  EXPECT_TRUE(c.enable_prf);
}

TEST(Passkeys, SignInOptionsSaltAndPrfResults) {
  FakePlatform fake;
  const Bytes salt = {0xAA, 0xBB};
  auto out = get_passkey_assertion(fake.table, nullptr, Bytes{2}, {{1}, {2, 2}}, salt);
  ASSERT_TRUE(std::holds_alternative<PasskeyCeremonyOutput>(out));
  EXPECT_EQ(std::get<PasskeyCeremonyOutput>(out).credential_id, (Bytes{9, 9}));
  EXPECT_EQ(std::get<PasskeyCeremonyOutput>(out).prf_first, (Bytes{7, 7, 7}));
  const auto &c = *fake.asked;
  EXPECT_EQ(c.rp_id, u"quelt.app");
  EXPECT_EQ(text_of(c.client_data), client_data_json("webauthn.get", Bytes{2}));
  EXPECT_EQ(c.options_version, 6u);
  EXPECT_EQ(c.timeout_ms, 120000u);
  EXPECT_EQ(c.allowed_credentials, (std::vector<Bytes>{{1}, {2, 2}}));
  EXPECT_EQ(c.credential_type, u"public-key");
  EXPECT_EQ(c.user_verification, 1u);
  EXPECT_EQ(c.flags, 0x00100000u);
  // SHA-256 over "WebAuthn PRF", one zero byte and the PRF input.
  const std::string input = std::string("WebAuthn PRF") + '\0' + "\xAA\xBB";
  Bytes want(32);
  SHA256(reinterpret_cast<const unsigned char *>(input.data()), input.size(), want.data());
  // The platform gets the 32-byte hash and not the caller's salt itself.
  EXPECT_EQ(c.hmac_salt_first, want);

  // PRF output is taken from a version 3 record with at least one byte. Bytes in a version 2
  // record are ignored, while missing and empty bytes both count as no output. An empty credential
  // id makes no difference.
  const std::pair<Assertion, bool> results[] = {
      {Assertion{2, {1}, Bytes{7}}, false},
      {Assertion{3, {1}, std::nullopt}, false},
      {Assertion{3, {1}, Bytes{}}, false},
      {Assertion{3, {}, Bytes{4}}, true},
  };
  for (const auto &[assertion, prf] : results) {
    fake.assertion = assertion;
    auto r = get_passkey_assertion(fake.table, nullptr, Bytes{2}, {}, Bytes{});
    ASSERT_TRUE(std::holds_alternative<PasskeyCeremonyOutput>(r));
    EXPECT_EQ(std::get<PasskeyCeremonyOutput>(r).prf_first.has_value(), prf) << assertion.version;
  }
  // An empty list of credentials is passed on as empty and does not stop the ceremony.
  EXPECT_TRUE(fake.asked->allowed_credentials.empty());
}

TEST(Passkeys, ErrorMapping) {
  FakePlatform fake;
  {
    // The most detailed filter, so the empty text below proves silence at every level. The block
    // ends this capture before the next one begins.
    log::LogCapture capture(log::parse_log_filter("trace"));
    // Both codes count as a cancel by the user. The message is a fixed one: neither the error's
    // name nor the system's text from the fake shows up in it.
    for (std::uint32_t code : {0x80090036u, 0x800704C7u}) {
      // The top bit is set, so the cast gives a negative number, which the fake and the code under
      // test treat as a failure.
      fake.code = static_cast<std::int32_t>(code);
      auto r = make_passkey_credential(fake.table, nullptr, Bytes{}, Bytes{}, "a", "a");
      ASSERT_TRUE(std::holds_alternative<PasskeyError>(r));
      EXPECT_EQ(std::get<PasskeyError>(r).code, "Cancelled");
      EXPECT_EQ(std::get<PasskeyError>(r).message, "The user cancelled.");
    }
    EXPECT_EQ(capture.text(), "") << "a cancel is not logged";
  }
  log::LogCapture capture(log::parse_log_filter("trace"));
  // Any failure that is not a cancel takes the other path, tried here through the sign-in call:
  // the message is the error's name, a colon and the trimmed system text.
  fake.code = static_cast<std::int32_t>(0x80070057u);
  auto r = get_passkey_assertion(fake.table, nullptr, Bytes{}, {}, Bytes{});
  ASSERT_TRUE(std::holds_alternative<PasskeyError>(r));
  EXPECT_EQ(std::get<PasskeyError>(r).code, "AuthorizationFailed");
  EXPECT_EQ(std::get<PasskeyError>(r).message, "NTE_BAD: Bad thing.");
  const std::string logged = capture.text();
  EXPECT_NE(logged.find("passkey ceremony failed: NTE_BAD HRESULT(0x80070057) Bad thing."),
            std::string::npos)
      << logged;
  // One line end in all: the line break inside the system's message must not split the log entry
  // in two.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);

  fake.code = 0;  // success without a result record is a failure too
  fake.created.reset();
  // A lone surrogate is not valid UTF-16 and has no UTF-8 form. The name then comes out empty, so
  // the message starts directly with the colon.
  fake.name = std::u16string(1, static_cast<char16_t>(0xD800));
  auto broken = make_passkey_credential(fake.table, nullptr, Bytes{}, Bytes{}, "a", "a");
  ASSERT_TRUE(std::holds_alternative<PasskeyError>(broken));
  EXPECT_EQ(std::get<PasskeyError>(broken).message.rfind(": ", 0), 0u);
}

TEST(Passkeys, LinuxHasNoPlatformService) {
  // Installed before the availability check, because the reason for the missing service goes to
  // the log and not into the return value.
  log::LogCapture capture(log::parse_log_filter("info"));
  EXPECT_FALSE(native_passkeys_available());
  EXPECT_NE(capture.text().find("native passkeys off: no webauthn.dll on this system"),
            std::string::npos);
  // Loading the platform still yields a usable table here; the ceremony then answers with an error
  // instead of crashing on missing functions.
  auto r = make_passkey_credential(load_passkey_platform(), nullptr, Bytes{}, Bytes{}, "a", "a");
  ASSERT_TRUE(std::holds_alternative<PasskeyError>(r));
  EXPECT_EQ(std::get<PasskeyError>(r).code, "Unsupported");
  EXPECT_EQ(std::get<PasskeyError>(r).message, "Passkeys need Windows 10 version 1903 or later.");
}

// Runs the two commands on a real runtime but against the fake table, so a test sees both the
// command's answer and whether a ceremony took place.
class PasskeyCommands : public ::testing::Test {
 protected:
  PasskeyCommands() : rt(async::RuntimeOptions{2, 2}) {}
  std::variant<PasskeyResult, PasskeyError> create(CreateRequest request,
                                                   WindowHandle window = nullptr) {
    // The lambda captures by reference, which is valid because `wait` blocks this function until
    // the task is done.
    auto r = rt.spawn([&] { return passkey_create(rt, fake.table, request, window); }).wait();
    return std::move(r).value();
  }
  std::variant<PasskeyResult, PasskeyError> get(GetRequest request, WindowHandle window = nullptr) {
    auto r = rt.spawn([&] { return passkey_get(rt, fake.table, request, window); }).wait();
    return std::move(r).value();
  }
  static std::string error(const std::variant<PasskeyResult, PasskeyError> &v) {
    // Folds code and message into one string, and success into "ok", so a whole outcome is
    // compared in one step.
    if (auto *e = std::get_if<PasskeyError>(&v)) return e->code + " " + e->message;
    return "ok";
  }
  async::Runtime rt;
  FakePlatform fake;
};

TEST_F(PasskeyCommands, ChecksBeforeTheCeremony) {
  const CreateRequest good{"quelt.app", "AQ==", "Ag==", "ann", std::nullopt, ""};
  struct Case {
    CreateRequest request;
    const char *error;
  };
  // The checks run in a fixed order and the first failure wins: the first case also has a bad
  // challenge but reports the app name, and the third has a bad user id but reports the challenge.
  // The name must match exactly, so capitals and a final dot are refused. Base64 means the
  // standard alphabet with padding, which rules out "YQ" and "-_8=".
  const Case cases[] = {
      {{"Quelt.app", "YQ", "Ag==", "a", {}, ""},
       "InvalidArgument Passkeys in this app are bound to quelt.app"},
      {{"quelt.app.", "AQ==", "Ag==", "a", {}, ""},
       "InvalidArgument Passkeys in this app are bound to quelt.app"},
      {{"quelt.app", "YQ", "!", "a", {}, ""}, "InvalidArgument challenge must be base64"},
      {{"quelt.app", "-_8=", "Ag==", "a", {}, ""}, "InvalidArgument challenge must be base64"},
      {{"quelt.app", "AQ==", "Ag", "a", {}, ""}, "InvalidArgument userId must be base64"},
      {{"quelt.app", "AQ==", "Ag==", "a", {}, "x"}, "InvalidArgument prfSalt must be base64"},
  };
  for (const auto &c : cases) EXPECT_EQ(error(create(c.request)), c.error);
  EXPECT_FALSE(fake.made) << "no ceremony ran";
  // The window argument can carry an error in place of a handle; with valid arguments that error
  // is returned as it stands.
  EXPECT_EQ(error(create(good, PasskeyError{"AuthorizationFailed", "Quelt's window is not open."})),
            "AuthorizationFailed Quelt's window is not open.");

  auto created = create(good);
  ASSERT_TRUE(std::holds_alternative<PasskeyResult>(created)) << error(created);
  json_io::OrderedJson value;
  to_json(value, std::get<PasskeyResult>(created));
  // The id {1, 2, 3} is "AQID" in base64. Without PRF output the `prfFirst` member is left out and
  // not written as null.
  EXPECT_EQ(value.dump(), "{\"credentialId\":\"AQID\"}");
  EXPECT_EQ(fake.made->display_name, u"ann") << "no display name: the user name";
  CreateRequest empty_display = good;
  // An empty display name was given and is kept; only an absent one is replaced by the user name.
  empty_display.display_name = "";
  (void)create(empty_display);
  EXPECT_EQ(fake.made->display_name, u"");

  // The first id is fine and the second uses the URL alphabet: one bad entry rejects the whole
  // request.
  EXPECT_EQ(error(get({"quelt.app", "AQ==", {"AQ==", "AQ-_"}, ""})),
            "InvalidArgument allowCredentialIds must be base64");
  auto got = get({"quelt.app", "AQ==", {"AQ==", "AgI="}, ""});
  ASSERT_TRUE(std::holds_alternative<PasskeyResult>(got)) << error(got);
  to_json(value, std::get<PasskeyResult>(got));
  // The fake's {9, 9} becomes "CQk=" and {7, 7, 7} becomes "BwcH".
  EXPECT_EQ(value.dump(), "{\"credentialId\":\"CQk=\",\"prfFirst\":\"BwcH\"}");
  fake.assertion = Assertion{3, {9}, std::nullopt};
  // `value` still holds the previous result, so this also shows that `to_json` replaces it
  // completely: no `prfFirst` is left over. An empty list of allowed ids is accepted.
  to_json(value, std::get<PasskeyResult>(get({"quelt.app", "AQ==", {}, ""})));
  EXPECT_EQ(value.dump(), "{\"credentialId\":\"CQ==\"}");
}

}  // namespace
}  // namespace quelt::net
