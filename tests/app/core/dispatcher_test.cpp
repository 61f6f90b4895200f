// The dispatcher: all 57 names reach their own bodies (checked through what each answers, and
// through the first argument each decodes), unknown names, the invalid-args texts before a body
// runs, run modes and the answer forms.
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>

#include "app/app_icon.hpp"
#include "app/command_table.hpp"
#include "app/window_gate.hpp"
#include "base/log_setup.hpp"
#include "manifest/application_context.hpp"
#include "tests/app/core/app_fixture.hpp"
#include "tests/support/test_build.hpp"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;

using json = nlohmann::ordered_json;
using testing::AppFixture;
using namespace commands;

// Sends calls through dispatch_command, or hand-made entries through dispatch_entry, and compares
// the JSON text of the answers. Each call carries a responder that fills a Pending, on which the
// test waits, so sync, serial and task commands are observed alike. rows() supplies one decodable
// call per command to both the test of the bodies and the test of missing arguments. Binary
// commands take a frame: the length of the head in four bytes, lowest first, then the head, then
// any payload. store_frame builds it without a payload.
framework::Bytes store_frame(const std::string &head) {
  framework::Bytes frame(4);
  auto n = static_cast<std::uint32_t>(head.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(n >> (8 * i));
  frame.insert(frame.end(), head.begin(), head.end());
  return frame;
}

// One call that gets past argument decoding, with the answer its body gives. A row with `ok` false
// is therefore refused by the body itself, not by the decoder.
struct Row {
  const char *name;
  framework::InvokeBody body;  // arguments that decode
  bool ok;                     // resolved, else rejected
  std::string answer;          // the JSON text of the answer; empty: any
  const char *first_key;       // first named argument (nullptr: none, or a binary body)
};

// Gives a new set of rows on each call, one per command. Many are meant to fail inside the body,
// because a text such as "unknown Iroh op x" shows which body ran without a peer or a server.
// Their order matters where a row builds on what an earlier one left in the application.
std::vector<Row> rows() {
  const std::string agent = "agent";
  // These passkey requests have the members that decoding asks for, so the refusal of the
  // challenge comes from the body. It is an object with code and message, where other commands
  // reject with a plain string.
  json create = {{"rpId", "quelt.app"},
                 {"challenge", "AA"},
                 {"userId", "u"},
                 {"userName", "n"},
                 {"prfSalt", "AA"}};
  json get = {{"rpId", "quelt.app"}, {"challenge", "AA"}, {"prfSalt", "AA"}};
  // One frame serves several commands. The op "x" is unknown to them, and each says so in its own
  // words, which tells their bodies apart.
  framework::Bytes raw = store_frame(R"({"op":"x"})");
  return {
      {"ui_language", json{{"language", "en"}}, true, "null", "language"},
      {"shell_log", json{{"level", "info"}, {"message", "m"}}, true, "null", "level"},
      {"open_external_url", json{{"url", "ftp://x"}}, false, R"("not a link the system opens")",
       "url"},
      {"report_boot_check", json{{"result", nullptr}}, true, "null", "result"},
      {"web_updates_info", json::object(), true,
       R"({"web":null,"shell":{"version":"0.1.29","platform":"windows"}})", nullptr},
      {"report_boot_complete", json::object(), true, "null", nullptr},
      {"relaunch_web", json::object(), true, "null", nullptr},
      {"web_updates_check", json::object(), true,
       R"({"status":"up-to-date","shell":{"status":"failed","error":"the updater plug-in is not )"
       R"(available"}})",
       nullptr},
      {"store_call", store_frame(R"({"op":"list"})"), true, "", nullptr},
      {"iroh_call", raw, false, R"("unknown Iroh op x")", nullptr},
      {"net_fetch", raw, false, "", nullptr},
      {"net_read", json{{"id", "1"}}, false, R"("unknown or finished request")", "id"},
      {"net_cancel", json{{"id", "1"}}, true, "null", "id"},
      {"net_socket_connect", json{{"request", {{"host", ""}, {"port", 25}, {"tls", false}}}}, false,
       R"("host and port are required")", "request"},
      {"net_socket_read", json{{"id", "1"}}, false, R"("connection closed")", "id"},
      {"net_socket_write", raw, false, R"("missing id")", nullptr},
      {"net_socket_starttls", json{{"id", "1"}}, false, R"("connection closed")", "id"},
      {"net_socket_close", json{{"id", "1"}}, true, "null", "id"},
      {"oauth_prepare", json::object(), true, "", nullptr},
      {"oauth_authorize", json{{"id", "1"}, {"url", "https://x"}}, false, R"("unknown sign-in")",
       "id"},
      {"oauth_post", json{{"url", "http://x"}, {"form", "a=1"}}, false,
       R"("only https URLs are allowed")", "url"},
      {"oauth_cancel", json{{"id", "1"}}, true, "null", "id"},
      {"passkey_create", json{{"request", create}}, false,
       R"({"code":"InvalidArgument","message":"challenge must be base64"})", "request"},
      {"passkey_get", json{{"request", get}}, false,
       R"({"code":"InvalidArgument","message":"challenge must be base64"})", "request"},
      {"agent_banner_ready", json::object(), true, "null", nullptr},
      {"agent_disconnect_all", json::object(), true, "null", nullptr},
      {"agent_page_state",
       json{{"pageId", "p"}, {"queltReady", true}, {"switchedOn", true}, {"locked", false}}, true,
       "null", "pageId"},
      {"agent_tool_result", json{{"callId", "c"}, {"pageId", "p"}, {"ok", true}}, true, "null",
       "callId"},
      {"agent_tools_changed", json{{"pageId", "p"}, {"tools", json::array()}}, true, "null",
       "pageId"},
      {"agent_open_settings", json::object(), true, "null", nullptr},
      {"hosted_respond", store_frame(R"({"id":1,"status":200})"), true, "null", nullptr},
      {"web_tile_nav", json{{"tileId", "t"}, {"action", "back"}}, false,
       R"("Tile frame not found.")", "tileId"},
      {"web_tiles_layout", json{{"tiles", json::array()}}, true, "null", "tiles"},
      {"app_files_call", raw, false, R"("app files: unknown op x")", nullptr},
      {"exchange_get", json{{"identityId", "i"}}, true, "null", "identityId"},
      {"exchange_forget", json{{"identityId", "i"}}, true, "null", "identityId"},
      {"exchange_pick", json{{"identityId", ""}}, false, R"("invalid identity id")", "identityId"},
      {"exchange_list", json{{"identityId", "i"}}, false, R"("No exchange folder is set up.")",
       "identityId"},
      {"exchange_read", raw, false, "", nullptr},
      {"exchange_write", raw, false, "", nullptr},
      {"exchange_remove", json{{"identityId", "i"}, {"path", "p"}}, false,
       R"("No exchange folder is set up.")", "identityId"},
      {"print_pdf", json{{"name", "n"}, {"base64", ""}}, false, R"("only PDFs can be printed")",
       "name"},
      {"capture_view", json{{"region", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}}, false,
       R"("screenshots are only implemented on macOS")", "region"},
      {"install_shell_update", json::object(), false, R"("no shell update is ready")", nullptr},
      {"open_shell_downloads", json::object(), true, "null", nullptr},
      {"agent_ui_state", json::object(), true, "", nullptr},
      {"agent_ui_pairing_info", json{{"id", 1}}, false, R"("not this window's request")", "id"},
      {"agent_ui_pairing_decide", json{{"id", 1}, {"decision", "deny"}}, false,
       R"("not this window's request")", "id"},
      {"agent_ui_add_to_client", json{{"id", "c"}}, false, "", "id"},
      {"agent_ui_remove_allowed", json{{"path", "/p"}}, true, "null", "path"},
      {"agent_ui_disconnect", json::object(), true, "null", nullptr},
      {"agent_ui_open_client_link", json{{"id", "c"}}, false, R"("c has no install link")", "id"},
      {"agent_ui_log_entry", json{{"id", 1}}, true, "", "id"},
      {"agent_ui_clear_log", json::object(), true, "null", nullptr},
      {"agent_ui_set_recording", json{{"recording", true}}, true, "null", "recording"},
      {"agent_ui_export", json{{"format", "json"}, {"redact", true}}, true, "", "format"},
      // After the export above: its folder is handed to the link opener.
      {"agent_ui_reveal_export", json::object(), true, "null", nullptr},
  };
}

TEST(CommandTable, HoldsTheFiftySevenNamesWithTheirRunModes) {
  std::set<std::string_view> names;
  int sync = 0, task = 0, agent = 0;
  for (const auto &entry : command_table().entries()) {
    // The set drops duplicates while the counters do not. 57 names in the set and 27 + 30 = 57
    // entries counted together show that no name occurs twice.
    names.insert(entry.name);
    // The comparison adds 1 for an agent command and 0 for the others. In the mode count below,
    // whatever is not a Task goes to `sync`, serial commands included.
    agent += entry.window == WindowClass::Agent;
    (entry.mode == RunMode::Task ? task : sync)++;
  }
  EXPECT_EQ(names.size(), 57u);
  EXPECT_EQ(agent, 12);
  // 27 run before the call returns to the page's side of the loop (on it, or in order off it
  // when they wait on files), 30 as tasks.
  EXPECT_EQ(sync, 27);
  EXPECT_EQ(task, 30);
}

// The dispatcher, the window gate and the access table are all derived from the one table:
// every command reaches the dispatcher, the gate gives it the window class of its entry, and the
// access table admits it for exactly that class's windows.
TEST(CommandTable, DerivedTablesAgree) {
  // Builds the context from the same classes and icon that the program supplies, so the access
  // table under test is derived, not written out here.
  auto context = manifest::build_application_context(command_classes(), load_default_window_icon());
  ASSERT_TRUE(context.ok()) << context.error();
  const manifest::AccessTable &access = context->access;
  const manifest::CallerContext local{true, {}};
  // The commands and the notification permission query, nothing else.
  EXPECT_EQ(access.allowed.size(), command_table().entries().size() + 1);
  for (const auto &entry : command_table().entries()) {
    const bool agent = entry.window == WindowClass::Agent;
    // Compares addresses: the lookup must give the entry in the table itself, not an equal copy.
    EXPECT_EQ(find_command(entry.name), &entry);
    EXPECT_EQ(is_agent_window_command(entry.name), agent) << entry.name;
    EXPECT_EQ(access.admits(entry.name, "main", "main", local), !agent) << entry.name;
    // Agent commands are admitted for the fixed settings window and for a numbered pairing window,
    // and main commands for neither.
    EXPECT_EQ(access.admits(entry.name, "agent-settings", "agent-settings", local), agent)
        << entry.name;
    EXPECT_EQ(access.admits(entry.name, "agent-pairing-7", "agent-pairing-7", local), agent)
        << entry.name;
    // The gate looks at label and origin together. The accepted call has both from the command's
    // own class; the refused one has both from the other class, so it is a consistent window that
    // just may not use this command.
    const std::string_view origin = agent ? kAgentOrigin : kMainOrigin;
    const std::string_view label = agent ? "agent-settings" : "main";
    EXPECT_TRUE(ipc_origin_allowed({entry.name, label, origin, std::nullopt})) << entry.name;
    EXPECT_FALSE(ipc_origin_allowed({entry.name, agent ? "main" : "agent-settings",
                                     agent ? kMainOrigin : kAgentOrigin, std::nullopt}))
        << entry.name;
  }
}

TEST(Dispatcher, TEST_BUILD_ONLY(EachNameReachesItsOwnBody)) {
  ::setenv("QUELT_LINK_OPENER", "true", 1);
  AppFixture f;
  ::setenv("XDG_DOWNLOAD_DIR", (f.dir.path() / "Downloads").c_str(), 1);
  // XDG_DOWNLOAD_DIR could be set only after the fixture was made, because its value lies in the
  // fixture's temporary directory. It has to be in place before the export row runs.
  auto all = rows();
  // Stops if a row is missing, since the loop alone would not notice a command without one.
  ASSERT_EQ(all.size(), 57u);
  // All rows run in order on the same application; a fixture for each row would lose the export
  // that agent_ui_reveal_export needs.
  for (auto &row : all) {
    auto out = f.call(row.name, row.body);
    ASSERT_TRUE(out.handled) << row.name;
    // AppFixture::call gives no answer when ten seconds pass without one, so a command that never
    // answers stops the test here instead of hanging it.
    ASSERT_TRUE(out.answer) << row.name << ": no answer";
    EXPECT_EQ(out.answer->ok, row.ok) << row.name << ": " << out.answer->json;
    if (!row.answer.empty()) {
      EXPECT_EQ(out.answer->json, row.answer) << row.name;
    }
  }
}

TEST(Dispatcher, EachNamedArgumentIsDecodedBeforeTheBody) {
  AppFixture f;
  for (auto &row : rows()) {
    // Left out are commands without a required named argument and those that read a binary body;
    // neither can miss a key.
    if (!row.first_key) continue;
    // With an empty object every argument is missing, and the answer names the one that is decoded
    // first. Whoever changes the order of decoding in a body must change first_key in its row too.
    auto out = f.call(row.name, json::object());
    ASSERT_TRUE(out.answer) << row.name;
    EXPECT_FALSE(out.answer->ok);
    // An error text is answered as a JSON string, so the plain text goes through dump() to get its
    // quotes and escapes.
    EXPECT_EQ(out.answer->json, json(invalid_args_text(row.name, row.first_key,
                                                       missing_key_reason(row.name, row.first_key)))
                                    .dump())
        << row.name;
  }
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  AppFixture f;
  // Names match exactly: other capitals, a trailing space and an empty name all miss.
  for (const char *name : {"Shell_log", "SHELL_LOG", "shell_log ", "", "no_such_command"}) {
    auto out = f.call(name);
    EXPECT_FALSE(out.handled) << name;
    // For a name that was not handled the fixture does not wait, so these cases cost no time.
    EXPECT_FALSE(out.answer) << name;
  }
}

TEST(Dispatcher, InvalidArgumentsStopTheCallBeforeTheBodyRuns) {
  AppFixture f;
  // The cases cover a body of the wrong form, a missing key, a wrong type and a number out of
  // range. Where `level` is fine and `message` is not, the text names `message`: decoding goes on
  // argument by argument and stops at the first that fails.
  struct Case {
    const char *name;
    framework::InvokeBody body;
    std::string error;
  } cases[] = {
      {"shell_log", framework::Bytes{1, 2, 3},
       "invalid args `level` for command `shell_log`: command shell_log expected a value for "
       "key level but the IPC call used a bytes payload"},
      {"shell_log", json{{"level", "warn"}},
       "invalid args `message` for command `shell_log`: command shell_log missing required key "
       "message"},
      {"shell_log", json{{"level", "warn"}, {"message", 5}},
       "invalid args `message` for command `shell_log`: invalid type: integer `5`, expected a "
       "string"},
      {"agent_tool_result", json{{"callId", "c"}, {"pageId", "p"}, {"ok", "true"}},
       "invalid args `ok` for command `agent_tool_result`: invalid type: string \"true\", "
       "expected a boolean"},
      {"agent_ui_log_entry", json{{"id", -1}},
       "invalid args `id` for command `agent_ui_log_entry`: invalid value: integer `-1`, "
       "expected u64"},
      {"agent_ui_disconnect", json{{"id", "1"}},
       "invalid args `id` for command `agent_ui_disconnect`: invalid type: string \"1\", "
       "expected u64"},
      {"store_call", json("!!"), "expected base64"},
      {"net_socket_connect", json{{"request", {{"host", "h"}}}}, ""},
  };
  // The filter lets every level through, so a line from shell_log would be captured whatever level
  // it used.
  log::LogCapture capture(log::parse_log_filter("trace"));
  for (auto &c : cases) {
    auto out = f.call(c.name, c.body);
    ASSERT_TRUE(out.answer) << c.name;
    EXPECT_FALSE(out.answer->ok) << c.name;
    // An empty text stands for a reason that is not fixed here; then only the part that names the
    // argument and the command is looked for.
    if (!c.error.empty()) {
      EXPECT_EQ(out.answer->json, json(c.error).dump()) << c.name;
    } else {
      EXPECT_NE(out.answer->json.find("invalid args `request` for command `net_socket_connect`"),
                std::string::npos)
          << out.answer->json;
    }
  }
  // No body ran: shell_log wrote nothing.
  EXPECT_EQ(capture.text().find(" quelt] "), std::string::npos) << capture.text();
}

TEST(Dispatcher, OptionalArgumentsMayBeAbsentOrNull) {
  AppFixture f;
  // The three bodies leave the optional arguments out, give them as null, and add a key the
  // command does not know, which is ignored.
  for (json body : {json{{"callId", "c"}, {"pageId", "p"}, {"ok", false}},
                    json{{"callId", "c"},
                         {"pageId", "p"},
                         {"ok", false},
                         {"result", nullptr},
                         {"error", nullptr},
                         {"stale", nullptr}},
                    json{{"callId", "c"}, {"pageId", "p"}, {"ok", false}, {"extra", 1}}}) {
    auto out = f.call("agent_tool_result", body);
    ASSERT_TRUE(out.answer);
    EXPECT_EQ(out.answer->json, "null") << body.dump();
  }
  // Absent and null both count as no id. An id that belongs to no session is answered with null as
  // well, not with an error.
  for (json body : {json::object(), json{{"id", nullptr}}, json{{"id", 7}}}) {
    auto out = f.call("agent_ui_disconnect", body);
    ASSERT_TRUE(out.answer);
    EXPECT_EQ(out.answer->json, "null") << body.dump();
  }
}

TEST(Dispatcher, MissingSharedStateNamesItsKeyAndTheCommand) {
  // Without the states the fixture registers only the application's own slot, so each command
  // below fails at its state lookup.
  AppFixture f(false);
  // `key` is the name under which the command asks for its state, and the error text repeats it.
  // The frames hold just "{}": the call ends before an op would be looked at.
  struct Case {
    const char *name;
    framework::InvokeBody body;
    const char *key;
  } cases[] = {{"store_call", store_frame("{}"), "stores"},
               {"iroh_call", store_frame("{}"), "dispatcher"},
               {"net_read", json{{"id", "1"}}, "fetches"},
               {"net_socket_close", json{{"id", "1"}}, "sockets"},
               {"oauth_cancel", json{{"id", "1"}}, "sessions"},
               {"agent_ui_state", json::object(), "bridge"},
               {"hosted_respond", store_frame("{}"), "requests"},
               {"web_tiles_layout", json{{"tiles", nullptr}}, "tiles"},
               {"app_files_call", store_frame("{}"), "files"},
               {"exchange_get", json{{"identityId", "i"}}, "folders"}};
  for (auto &c : cases) {
    auto out = f.call(c.name, c.body);
    ASSERT_TRUE(out.answer) << c.name;
    EXPECT_EQ(out.answer->json, json(missing_state_text(c.name, c.key)).dump());
  }
}

// A command that takes a frame decodes it before anything else, its state included.
TEST(Dispatcher, FramesAreDecodedBeforeTheStateIsLookedUp) {
  AppFixture f(false);
  // The first frame has no room for the four length bytes. The second announces a head of 9 bytes
  // but carries 2; its exact text is left open by the null.
  const std::pair<framework::Bytes, const char *> cases[] = {
      {{}, "store frame too short"},
      {{9, 0, 0, 0, '{', '}'}, nullptr},
  };
  for (const auto &[body, text] : cases) {
    auto out = f.call("hosted_respond", body);
    ASSERT_TRUE(out.answer);
    EXPECT_FALSE(out.answer->ok);
    if (text) {
      EXPECT_EQ(out.answer->json, json(text).dump());
    }
    // No state is registered here, so a lookup made before decoding would have shown up in this
    // text.
    EXPECT_EQ(out.answer->json.find("is not registered"), std::string::npos) << out.answer->json;
  }
}

TEST(Dispatcher, SyncCommandsAnswerBeforeTheDispatcherReturns) {
  AppFixture f;
  auto sync = f.call("shell_log", json{{"level", "info"}, {"message", "m"}});
  // The fixture notes this flag straight after dispatch_command returns, before it waits for
  // anything.
  EXPECT_TRUE(sync.returned_answered);
  // A task waits on its worker; the dispatcher has returned long before.
  auto task = f.call("store_call", store_frame(R"({"op":"list"})"));
  // The flag is not checked for the task, because a quick worker may answer before it is read.
  ASSERT_TRUE(task.answer);
  EXPECT_TRUE(task.answer->ok) << task.answer->json;
}

TEST(Dispatcher, ByteRepliesAreBase64Strings) {
  AppFixture f;
  // JSON has no type for bytes, so a binary reply travels as Base64 text. The frame here is 2, 0,
  // 0, 0 and then the two characters of the head.
  auto out = f.call("store_call", store_frame(R"({"op":"list"})"));
  ASSERT_TRUE(out.answer && out.answer->ok);
  // The reply frame: head "[]" (no store yet) after its 4-byte length.
  EXPECT_EQ(out.answer->json, json(base64_encode(store_frame("[]"))).dump());
}

TEST(Dispatcher, SerialCommandsKeepTheirOrder) {
  AppFixture f;
  // Many language changes in a row: the last one wins, in memory and in the file.
  std::vector<std::string> tags = {"de", "fr", "pl", "it", "nl", "es", "nb", "de", "pl"};
  // AppFixture::call would wait for each answer in turn. These calls are dispatched by hand so
  // that several can be under way at once, which is the only time their order is at risk.
  std::vector<std::shared_ptr<framework::fake::Pending<framework::InvokeAnswer>>> answers;
  for (auto &tag : tags) {
    auto pending = std::make_shared<framework::fake::Pending<framework::InvokeAnswer>>();
    framework::InvokeCall call;
    call.command = "ui_language";
    call.body = json{{"language", tag}};
    call.responder =
        framework::InvokeResponder([pending](framework::InvokeAnswer a) { pending->set(a); });
    ASSERT_TRUE(dispatch_command(call, *f.app));
    answers.push_back(pending);
  }
  // Every answer must be in before the language and the file are read; otherwise the last change
  // could still be running.
  for (auto &a : answers) ASSERT_TRUE(a->wait_for(5s));
  EXPECT_EQ(ui_language_code(current_ui_language()), "pl");
  std::ifstream file(f.dir.path() / "roaming" / "com.wextaldb.quelt.desktop" / "ui-language");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "pl");
}

// Runs one entry on a call of `body` from window `main` and gives its answer.
std::optional<framework::InvokeAnswer> run_entry(const CommandEntry &entry,
                                                 framework::InvokeBody body,
                                                 const framework::Application &app) {
  // The Pending is shared with the responder, so it outlives this function if an answer arrives
  // after the wait has ended.
  auto pending = std::make_shared<framework::fake::Pending<framework::InvokeAnswer>>();
  framework::InvokeCall call;
  call.command = std::string(entry.name);
  call.body = std::move(body);
  call.window_label = call.webview_label = "main";
  call.responder =
      framework::InvokeResponder([pending](framework::InvokeAnswer a) { pending->set(a); });
  // Takes the entry directly, without a lookup by name, which lets tests run commands that the
  // table does not hold. The call is moved, so its body goes along without a copy.
  dispatch_entry(entry, std::move(call), app);
  return pending->wait_for(30s);
}

// A command that runs later gets the very body the page's call carried: the bytes are moved
// along with the call, never copied, on each of the three roads that run a command later, and
// read where they lie, whether they came as bytes or as the bytes of a Base64 text.
std::atomic<const std::uint8_t *> g_seen_body{nullptr};

// Gives the address of the decoded bytes, not their contents. A body that cannot be read gives
// null, which never equals the address the test sent.
const std::uint8_t *body_data(const CommandArgs &args) {
  auto body = args.body();
  return body.ok() ? body->bytes().data() : nullptr;
}
// Leaves the address in a global, because a command is a plain function and has nowhere else to
// put it. The global is atomic as the command may run on another thread than the test.
Result<CommandReply> note_body(const CommandArgs &args) {
  g_seen_body = body_data(args);
  return CommandReply{};
}
// The same for a command that runs as a coroutine. An asio awaitable starts suspended and keeps
// only a reference to `args`, so whoever starts it must keep them alive until it has run.
asio::awaitable<Result<CommandReply>> note_body_awaiting(const CommandArgs &args) {
  g_seen_body = body_data(args);
  co_return CommandReply{};
}

TEST(Dispatcher, QueuedCommandsKeepTheCallersBody) {
  AppFixture f;
  // Static, so that a run still queued when the test ends does not refer to an entry that is gone.
  static const CommandEntry entries[] = {
      {"blocking_task", WindowClass::Main, RunMode::Task, note_body},
      {"awaiting_task", WindowClass::Main, RunMode::Task, note_body, note_body_awaiting},
      {"serial", WindowClass::Main, RunMode::Serial, note_body},
  };
  for (const auto &entry : entries) {
    for (bool base64_text : {false, true}) {
      // Reset for each round, or a command that never ran could pass with the address of the round
      // before.
      g_seen_body = nullptr;
      framework::Bytes bytes(1 << 20, 7);
      // Moving the bytes hands over their buffer, so this address stays the same through every
      // move, while a copy would lie elsewhere. The pointer is only compared, never read.
      const std::uint8_t *sent = bytes.data();
      framework::InvokeBody body = std::move(bytes);
      // The Base64 form holds the decoded bytes, so the same buffer is moved on into it and `sent`
      // still applies.
      if (base64_text)
        body = framework::Base64TextBody{std::move(std::get<framework::Bytes>(body))};
      auto answer = run_entry(entry, std::move(body), *f.app);
      ASSERT_TRUE(answer) << entry.name << ": no answer";
      EXPECT_TRUE(answer->ok) << entry.name << ": " << answer->json;
      EXPECT_EQ(g_seen_body.load(), sent) << entry.name << base64_text << ": the body was copied";
    }
  }
}

// A command that reads a binary frame gets the same bytes from every form of body; one that
// reads named arguments sees a Base64 text kept as its bytes as the string it is.
Result<CommandReply> frame_reply(const CommandArgs &args) {
  // QUELT_TRY leaves with the error when the body is no Base64, which is how "expected base64"
  // becomes the answer. The bytes are copied into the reply because `body` ends with this
  // function.
  QUELT_TRY(body, args.body());
  return CommandReply(framework::Bytes(body.bytes().begin(), body.bytes().end()));
}
// Reads one named argument and answers with it, or leaves with the decoding error. The test gives
// it only bodies without named arguments, so the error is what it looks at.
Result<CommandReply> level_reply(const CommandArgs &args) {
  QUELT_TRY(level, args.text("level"));
  return CommandReply(json(level));
}

TEST(Dispatcher, EveryFormOfABinaryBodyReadsAlike) {
  AppFixture f;
  static const CommandEntry frame{"frame", WindowClass::Main, RunMode::Sync, frame_reply};
  static const CommandEntry named{"named", WindowClass::Main, RunMode::Sync, level_reply};
  const framework::Bytes bytes = store_frame(R"({"op":"x"})");
  const std::string text = base64_encode(bytes);
  // A string has no keys, so a text body reads as an object that lacks `level`, whether it came as
  // JSON or was kept as bytes. A raw byte body gets a different reason.
  const std::string missing =
      json(invalid_args_text("named", "level", missing_key_reason("named", "level"))).dump();
  // The frame is 4 + 10 = 14 bytes, which makes 20 Base64 characters ending in one "=". The case
  // with another "=" has 21, no multiple of 4, and is refused.
  struct Case {
    const CommandEntry &entry;
    framework::InvokeBody body;
    bool ok;
    std::string answer;
  } cases[] = {
      {frame, bytes, true, bytes_to_json_base64(bytes)},
      {frame, json(text), true, bytes_to_json_base64(bytes)},
      {frame, framework::Base64TextBody{bytes}, true, bytes_to_json_base64(bytes)},
      {frame, json(text + "="), false, json("expected base64").dump()},
      {named, json(text), false, missing},
      {named, framework::Base64TextBody{bytes}, false, missing},
      {named, bytes, false,
       json(invalid_args_text("named", "level", bytes_payload_reason("named", "level"))).dump()},
  };
  for (auto &c : cases) {
    // The index tells which form of body the case used, so a failure can be traced to its row.
    const std::string what = std::string(c.entry.name) + " " + std::to_string(c.body.index());
    auto answer = run_entry(c.entry, std::move(c.body), *f.app);
    ASSERT_TRUE(answer) << what;
    EXPECT_EQ(answer->ok, c.ok) << what;
    EXPECT_EQ(answer->json, c.answer) << what;
  }
}

}  // namespace
}  // namespace quelt::app

namespace quelt::app {
namespace {

// Peer calls that wait on a peer (here: accepts with nobody dialling) must not hold the threads
// that store_call and file work run on: more pending accepts than the fixture has blocking
// threads, and a store call still answers at once.
TEST(Dispatcher, PendingPeerWaitsLeaveTheBlockingPoolFree) {
  AppFixture f;
  // Dispatches a frame and returns at once with the pending answer, unlike AppFixture::call, so
  // that many calls can be open together. The payload is placed directly behind the head.
  auto send = [&](const std::string &head, framework::Bytes payload = {},
                  std::string command = "iroh_call") {
    auto pending = std::make_shared<framework::fake::Pending<framework::InvokeAnswer>>();
    framework::InvokeCall call;
    call.command = std::move(command);
    auto body = store_frame(head);
    body.insert(body.end(), payload.begin(), payload.end());
    call.body = std::move(body);
    call.window_label = call.webview_label = "main";
    call.responder =
        framework::InvokeResponder([pending](framework::InvokeAnswer a) { pending->set(a); });
    EXPECT_TRUE(dispatch_command(call, *f.app));
    return pending;
  };
  framework::Bytes key(32);
  // Gives a fixed pattern of 32 bytes. Values above 255 wrap: i = 20 gives 267, stored as 11.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(7 + i * 13);
  // Bind, listen and accept build on each other, so the first two are waited for before the next
  // is sent.
  auto bound = send(R"({"op":"bind","lanOnly":true,"mdns":false})", key)->wait_for(10s);
  ASSERT_TRUE(bound && bound->ok) << (bound ? bound->json : "no answer");
  auto listening = send(R"({"op":"listen","alpn":"test/1"})")->wait_for(10s);
  ASSERT_TRUE(listening && listening->ok) << (listening ? listening->json : "no answer");

  std::vector<std::shared_ptr<framework::fake::Pending<framework::InvokeAnswer>>> accepts;
  // Eight accepts against the fixture's four blocking threads: if each held a thread while it
  // waited, none would be left for the store call.
  for (int i = 0; i < 8; ++i) accepts.push_back(send(R"({"op":"accept","alpn":"test/1"})"));
  // Gives the accepts time to start waiting. Without the pause the store call might run before
  // they had taken up anything.
  std::this_thread::sleep_for(200ms);
  // A wait of zero only looks whether an answer is there. One that had already failed would no
  // longer be waiting, and the test would prove nothing.
  for (auto &a : accepts) EXPECT_FALSE(a->wait_for(0s)) << "an accept answered with no peer";

  // The limit of five seconds turns a blocked pool into a failure with a message instead of a
  // hang.
  auto stores = send(R"({"op":"list"})", {}, "store_call")->wait_for(5s);
  ASSERT_TRUE(stores) << "store_call waited behind pending peer calls";
  EXPECT_TRUE(stores->ok);

  // Unlistening answers the pending accepts, so nothing is left waiting at the end.
  auto unlistened = send(R"({"op":"unlisten","alpn":"test/1"})")->wait_for(10s);
  ASSERT_TRUE(unlistened && unlistened->ok) << (unlistened ? unlistened->json : "no answer");
  // It only matters that each accept is answered; whether it resolved or was rejected is left
  // open.
  for (auto &a : accepts) EXPECT_TRUE(a->wait_for(10s));
}

}  // namespace
}  // namespace quelt::app
