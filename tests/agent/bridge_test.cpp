// The bridge's operations driven directly: message classification, handshake and listing,
// pre-approval, the access gate and approval decisions, the list-changed notifier, page
// reports, tool calls in the page, the page's client list, and the agent windows' services.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "agent/access_gate.hpp"
#include "agent/bridge_views.hpp"
#include "agent/dispatcher.hpp"
#include "agent/list_notifier.hpp"
#include "agent/page_reports.hpp"
#include "agent/tool_call.hpp"
#include "agent/tool_listing.hpp"
#include "agent/window_services.hpp"
#include "tests/agent/bridge_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace quelt::agent {
namespace {

using json_io::dump_compact;
using testing::BridgeFixture;
using testing_support::eventually;

// The hash is free text that a listing stores and a call compares, so a test gives a tool a "new
// version" just by passing another hash. Leaving out annotations means the tool carries no hints
// at all, unlike an empty object.
PageTool page_tool(std::string name, std::string hash,
                   std::optional<OrderedJson> annotations = std::nullopt) {
  PageTool t;
  t.name = std::move(name);
  t.hash = std::move(hash);
  t.annotations = std::move(annotations);
  return t;
}

// The page ready, switched on and unlocked, with tools a and b.
void page_on(Bridge &bridge, const std::string &page = "p1") {
  // The three flags of apply_page_state are ready, switched on and locked, in that order; the
  // tests below pass them as bare booleans.
  set_page_tools(bridge, page, {page_tool("a", "1f"), page_tool("b", "2e")});
  apply_page_state(bridge, page, true, true, false);
}

// Runs one request line through the dispatcher to its end and gives the reply as text, or nullopt
// when the message gets no reply. The line must be valid JSON, though it need not be a valid
// request.
std::optional<std::string> dispatch(BridgeFixture &f, std::uint64_t session,
                                    const std::string &line) {
  auto parsed = parse_rpc_line(line);
  EXPECT_TRUE(parsed.ok()) << line;
  auto reply = f.run(dispatch_mcp_request(f.bridge, session, std::move(parsed).value()));
  if (!reply) return std::nullopt;
  return reply_text(*reply);
}

// The payload of the last call script handed to window `main`.
OrderedJson last_call_payload(BridgeFixture &f) {
  auto scripts = f.scripts();
  static const std::string kHead = "window.__queltDesktopAgent && window.__queltDesktopAgent.call(";
  // Searched from the newest script back, because scripts for the page's client list go to the
  // same window and may have been recorded after the call.
  for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
    if (!it->starts_with(kHead)) continue;
    // The payload is the single argument of the call, so the head is cut off in front and the two
    // characters ");" behind; what is left must parse as JSON.
    return OrderedJson::parse(it->substr(kHead.size(), it->size() - kHead.size() - 2));
  }
  // Becomes a JSON null, so a test that looks up "callId" without waiting for the script first
  // gets no usable payload.
  return nullptr;
}

// Tests take this count before a call and wait until it has grown by one, which proves that the
// page was handed the new call and not an earlier one. The space before "&&" in the prefix keeps
// out the client list scripts, whose name goes on with "Clients".
size_t call_scripts(BridgeFixture &f) {
  size_t n = 0;
  for (const auto &s : f.scripts())
    if (s.starts_with("window.__queltDesktopAgent &&")) ++n;
  return n;
}

// Whether a reply comes depends on the id being present, not on its value: a null id is answered,
// a missing one is not. Ids return exactly as written, so 1.50 keeps its last zero. A wrong
// "jsonrpc" value is tolerated, a method that is missing or not a string gets silence, as does a
// batch array, and method names are case-sensitive.
TEST(AgentDispatcher, Classification) {
  BridgeFixture f;
  page_on(*f.bridge);
  auto c = f.connect(BridgeFixture::identity("Code", "/opt/code/code"));
  struct Case {
    const char *line;
    const char *reply;  // nullptr: no reply
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"ping"})", nullptr},
      {R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":"x","method":"ping"})", R"({"jsonrpc":"2.0","id":"x","result":{}})"},
      {R"({"id":7,"method":"ping","jsonrpc":"1.0"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"id":1.50,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.50,"result":{}})"},
      {R"({"id":1})", nullptr},
      {R"({"id":1,"method":5})", nullptr},
      {R"([{"id":1,"method":"ping"}])", nullptr},
      {R"({"id":1,"method":"Ping"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: Ping"}})"},
      {R"({"id":1,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"resources":[]}})"},
      {R"({"id":1,"method":"resources/templates/list"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"resourceTemplates":[]}})"},
      {R"({"id":1,"method":"prompts/list"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"prompts":[]}})"},
      {R"({"method":"notifications/initialized"})", nullptr},
  };
  for (const auto &tc : cases) {
    // One session serves the whole table, and none of these requests needs it to be approved or
    // initialized first.
    auto reply = dispatch(f, c.id, tc.line);
    if (!tc.reply)
      EXPECT_FALSE(reply.has_value()) << tc.line;
    else
      EXPECT_EQ(reply.value_or("<none>"), tc.reply) << tc.line;
  }
  // "initialize" with a number as version and without clientInfo.
  auto init = dispatch(f, c.id, R"({"id":2,"method":"initialize","params":{"protocolVersion":5}})");
  ASSERT_TRUE(init);
  // The version 5 is not a string, so the handshake does not fail but answers with the bridge's
  // own version.
  EXPECT_NE(init->find(R"("protocolVersion":"2025-06-18")"), std::string::npos);
  {
    // The braces end the lock before the test goes on. Missing client information is logged as an
    // explicit null instead of being left out.
    auto held = f.bridge->lock();
    const auto &e = held->traffic.entries.back();
    EXPECT_EQ(e.title, "initialize");
    EXPECT_EQ(dump_compact(*e.detail), R"({"clientInfo":null})");
  }
}

TEST(AgentListing, HandshakeListingAndStatus) {
  BridgeFixture f;
  auto c = f.connect(BridgeFixture::identity("Code", "/opt/code/code"));
  // A name of 100 characters keeps its first 80; a later initialize without a name clears it.
  std::string name;
  // The name alternates one-byte and two-byte characters to show that the limit counts characters.
  // The first 80 are 40 of "x" and 40 of "é", which makes 40 + 80 = 120 bytes, hence substr(0,
  // 120) below; a limit in bytes would cut elsewhere.
  for (int i = 0; i < 100; ++i) name += (i % 2 ? "\u00e9" : "x");
  record_client_info(*f.bridge, c.id, name);
  {
    auto held = f.bridge->lock();
    EXPECT_EQ(json_io::dump_compact(OrderedJson(*held->sessions.at(c.id).client_info)),
              dump_compact(OrderedJson(name.substr(0, 120))));
  }
  size_t entries = f.titles().size();
  record_client_info(*f.bridge, 999, "ghost");  // unknown session: nothing recorded
  EXPECT_EQ(f.titles().size(), entries);

  // The status tool with no page and no session.
  auto status = [&](std::uint64_t id) {
    // Works for unknown session ids too: 999 below yields a null approval instead of an error.
    return desktop_status_result(*f.bridge, id)["structuredContent"];
  };
  EXPECT_EQ(
      dump_compact(status(999)),
      R"({"accessEnabled":false,"approval":null,"queltLoaded":false,"toolsSwitchedOnInQuelt":false,"locked":true,"toolCount":0,"hints":["Quelt's window is not loaded."]})");
  // The page is reported as not ready, switched off and locked, yet the hints mention only the
  // start. The next report changes nothing but the ready flag and brings a third hint, so the
  // other conditions are held back until the page is ready.
  apply_page_state(*f.bridge, "p1", false, false, true);
  EXPECT_EQ(
      dump_compact(status(c.id)["hints"]),
      R"(["The user has not approved this connection yet; Quelt asks when you list or call its tools.","Quelt is still starting."])");
  apply_page_state(*f.bridge, "p1", true, false, true);
  EXPECT_EQ(status(c.id)["hints"].size(), 3u);

  // Approved listings on a ready, switched-on (even locked) page offer the page's tools.
  set_page_tools(
      *f.bridge, "p1",
      {page_tool("a", "1f"), page_tool("b", "2e"), page_tool("quelt_desktop_status", "9")});
  apply_page_state(*f.bridge, "p1", true, true, true);
  // The page itself offers a tool named like the bridge's status tool. The listing still has three
  // tools and not four: the bridge's own status tool first, then a and b, as the logged detail
  // shows.
  OrderedJson listed = list_tools_for_session(*f.bridge, c.id, true);
  ASSERT_EQ(listed["tools"].size(), 3u);
  EXPECT_EQ(f.titles().back(), "tools/list \u2192 3 tools");
  {
    auto held = f.bridge->lock();
    const auto &s = held->sessions.at(c.id);
    // The key describes the view the session was given: the page's state, then the page id with
    // the name and hash of its tools. A change in any of these makes a different key. The lock is
    // not part of it, since the page is locked here and the key still says "On".
    EXPECT_EQ(*s.list_key, R"(On|["p1",[["a","1f"],["b","2e"],["quelt_desktop_status","9"]]])");
    EXPECT_EQ(s.list_snapshot->tools.size(), 3u);
    EXPECT_EQ(dump_compact(*held->traffic.entries.back().detail),
              R"({"approved":true,"tools":["quelt_desktop_status","a","b"]})");
  }
  EXPECT_EQ(status(c.id)["toolCount"], 3);
  // Listing without approval replaces the earlier view: the key shrinks to "[false]" and the
  // stored snapshot is dropped, so tools from the approved listing no longer count as listed.
  OrderedJson unapproved = list_tools_for_session(*f.bridge, c.id, false);
  EXPECT_EQ(unapproved["tools"].size(), 1u);
  EXPECT_EQ(f.titles().back(), "tools/list \u2192 status tool only");
  {
    auto held = f.bridge->lock();
    const auto &s = held->sessions.at(c.id);
    EXPECT_EQ(*s.list_key, "On|[false]");
    EXPECT_FALSE(s.list_snapshot.has_value());
  }
  // A listing for a session that does not exist is still logged, with "?" in place of the client's
  // name.
  list_tools_for_session(*f.bridge, 999, true);
  {
    auto held = f.bridge->lock();
    EXPECT_EQ(*held->traffic.entries.back().client, "?");
  }
}

// A saved entry lets a new connection in without a question only if the normalised path and the
// signer both match, the program is signed and it is not an interpreter. An interpreter stays
// pending even with its own entry, because its identity says nothing about the script it runs.
TEST(AgentSessions, PreApprovalAndNotices) {
  BridgeFixture f;
  {
    auto held = f.bridge->lock();
    // Written straight into the settings before the first connection, since the match is made when
    // a client connects. The fixture gives a client the signer id "sha256:" plus its name, so
    // "Code" matches the first entry.
    held->settings.allowed = {
        {"Code", "/opt/code/code", "code", "sha256:Code", 1},
        {"Py", "/usr/bin/python3", "python3", "sha256:Py", 1},
    };
  }
  struct Case {
    ClientIdentity client;
    ApprovalState expected;
  } cases[] = {
      {BridgeFixture::identity("Code", "/opt/code/code"), ApprovalState::Listed},
      {BridgeFixture::identity("Code", "/opt//code/./code"), ApprovalState::Listed},
      {BridgeFixture::identity("Other", "/opt/code/code"),
       ApprovalState::Pending},  // signer differs
      {BridgeFixture::identity("Code", "/opt/code/code", false), ApprovalState::Pending},
      {BridgeFixture::identity("Py", "/usr/bin/python3", true, true), ApprovalState::Pending},
  };
  std::uint64_t last = 0;
  for (auto &tc : cases) {
    auto c = f.connect(tc.client);
    // Ids grow strictly, so no id is reused and a stale one cannot hit a later session.
    EXPECT_GT(c.id, last);
    last = c.id;
    EXPECT_EQ(f.approval(c.id), tc.expected) << tc.client.path;
  }
  // The two pre-approved connections raise a notice each; the three pending ones stay silent until
  // they ask for tools.
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"Code is now connected to Quelt.",
                                                   "Code is now connected to Quelt."}));
  auto titles = f.titles();
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "connected (always allowed)"), 2);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "connected"), 3);
  // The page's client list holds the two listed sessions only (in the table's own order).
  std::string script = f.scripts().back();
  static const std::string kHead =
      "window.__queltDesktopAgentClients && window.__queltDesktopAgentClients(";
  ASSERT_TRUE(script.starts_with(kHead) && script.ends_with(");"));
  // Cuts the function head and the closing ");" to get at the array, in the same way as
  // last_call_payload does.
  OrderedJson rows =
      OrderedJson::parse(script.substr(kHead.size(), script.size() - kHead.size() - 2));
  std::vector<std::string> texts;
  for (const auto &row : rows) texts.push_back(dump_compact(row));
  // Sorting the rows as text makes the comparison independent of the order in which the session
  // table is walked.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts,
            (std::vector<std::string>{R"({"id":1,"name":"Code"})", R"({"id":2,"name":"Code"})"}));
  disconnect_session(*f.bridge, 1);
  // The second call finds no such session and must not log another "disconnected".
  disconnect_session(*f.bridge, 1);
  titles = f.titles();
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "disconnected"), 1);
}

// An "always" answer is saved only for a signed program that is not an interpreter; in the other
// two cases it is reduced to an approval for this connection. A code the bridge does not know,
// such as 77, counts as a denial, so an unexpected value never grants access.
TEST(AgentApproval, DecisionCodes) {
  struct Case {
    // The underscore is needed because "signed" is a C++ keyword.
    bool signed_;
    bool interpreter;
    std::uint8_t code;
    ApprovalState state;
    const char *title;
    bool saved;
  } cases[] = {
      {true, false, kDecideConnection, ApprovalState::Connection, "allowed for this connection",
       false},
      {true, false, kDecideAlways, ApprovalState::Listed, "always allowed by the user", true},
      {false, false, kDecideAlways, ApprovalState::Connection, "allowed for this connection",
       false},
      {true, true, kDecideAlways, ApprovalState::Connection, "allowed for this connection", false},
      {true, false, kDecideDeny, ApprovalState::Denied, "denied by the user", false},
      {true, false, 77, ApprovalState::Denied, "denied by the user", false},
  };
  for (const auto &tc : cases) {
    // A new fixture per case: a settings file or an approval left from the case before would make
    // the checks on the saved file and on the window meaningless.
    BridgeFixture f;
    page_on(*f.bridge);
    auto c =
        f.connect(BridgeFixture::identity("Code", "/opt/code/code", tc.signed_, tc.interpreter));
    // Spawned and not run, because the gate waits until decide_approval is called further down in
    // this same thread.
    auto gate = f.rt.spawn(await_tool_access(f.bridge, c.id));
    // The window opens before the notice is shown: wait for both, so that the decision's own
    // notice comes after the request's.
    ASSERT_TRUE(eventually([&] { return f.opened().size() == 1 && !f.notices().empty(); }));
    EXPECT_EQ(f.notices().back(), "Code wants to use Quelt's agent tools.");
    decide_approval(*f.bridge, c.id, tc.code);
    auto result = gate.wait();
    ASSERT_TRUE(result.ok());
    // The gate's result is a variant: an ApprovalState when the session went through the approval
    // step, a GateWord when it never got that far or vanished while waiting.
    EXPECT_EQ(std::get<ApprovalState>(*result), tc.state);
    EXPECT_EQ(f.titles().back(), tc.title);
    // The approval window is identified by the session id, so closing it names the same id.
    EXPECT_EQ(f.closed(), std::vector<std::uint64_t>{c.id});
    EXPECT_EQ(std::filesystem::exists(f.dir / "agent-access.json"), tc.saved);
    // A late or second decision changes nothing, and writes nothing.
    decide_approval(*f.bridge, c.id, kDecideAlways);
    EXPECT_EQ(f.approval(c.id), tc.state);
    EXPECT_EQ(std::filesystem::exists(f.dir / "agent-access.json"), tc.saved);
    // A denial raises no notice of its own, so there the last notice is still the one that asked
    // for access.
    bool shown = tc.state == ApprovalState::Connection || tc.state == ApprovalState::Listed;
    EXPECT_EQ(f.notices().back() == "Code is now connected to Quelt.", shown);
  }
}

TEST(AgentApproval, AlwaysReplacesTheEntryOfTheSamePath) {
  BridgeFixture f;
  page_on(*f.bridge);
  {
    auto held = f.bridge->lock();
    // "Old" has the path of the connecting program but another signer, so it does not pre-approve
    // the session and the user is asked.
    held->settings.allowed = {{"Old", "/opt/code/code", "old", "sha256:old", 1},
                              {"Keep", "/opt/keep", "k", "sha256:k", 2}};
  }
  auto c = f.connect(BridgeFixture::identity("Code", "/opt/code/code"));
  auto gate = f.rt.spawn(await_tool_access(f.bridge, c.id));
  ASSERT_TRUE(eventually([&] { return f.opened().size() == 1; }));
  decide_approval(*f.bridge, c.id, kDecideAlways);
  ASSERT_TRUE(gate.wait().ok());
  // Read back from the file and not from the bridge's memory, to prove that the decision was
  // written. The old entry is removed and the new one appended, which is why "Keep" moves up to
  // index 0.
  AgentSettings saved = load_agent_settings(f.dir.path());
  ASSERT_EQ(saved.allowed.size(), 2u);
  EXPECT_EQ(saved.allowed[0].name, "Keep");
  EXPECT_EQ(saved.allowed[1].signer_id, "sha256:Code");
}

TEST(AgentApproval, SharedWindowTimeOutAndGone) {
  auto timings = testing::short_timings();
  // Long enough for both requests to join the same question, short enough that the test can sit
  // out the full wait.
  timings.approval_wait = std::chrono::milliseconds(300);
  BridgeFixture f(timings);
  page_on(*f.bridge);
  auto c = f.connect(BridgeFixture::identity("Code", "/opt/code/code"));
  // Two requests of one session: one window, one notice; nobody answers.
  auto one = f.rt.spawn(await_tool_access(f.bridge, c.id));
  auto two = f.rt.spawn(await_tool_access(f.bridge, c.id));
  auto r1 = one.wait();
  auto r2 = two.wait();
  ASSERT_TRUE(r1.ok() && r2.ok());
  // Running out of time leaves the session pending and not denied, so a later request may ask the
  // user again.
  EXPECT_EQ(std::get<ApprovalState>(*r1), ApprovalState::Pending);
  EXPECT_EQ(std::get<ApprovalState>(*r2), ApprovalState::Pending);
  EXPECT_EQ(f.opened().size(), 1u);
  auto titles = f.titles();
  // Both waits end, but the missing answer is logged once and the shared window is closed once.
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "approval not answered"), 1);
  EXPECT_EQ(f.closed().size(), 1u);
  // The next request asks again; the connection ends while it waits.
  auto three = f.rt.spawn(await_tool_access(f.bridge, c.id));
  ASSERT_TRUE(eventually([&] { return f.opened().size() == 2; }));
  disconnect_session(*f.bridge, c.id);
  // Ending the session wakes the waiting gate, which reports Gone instead of staying until its
  // time is up.
  auto r3 = three.wait();
  ASSERT_TRUE(r3.ok());
  EXPECT_EQ(std::get<GateWord>(*r3), GateWord::Gone);
  EXPECT_EQ(f.closed().size(), 2u);  // the open window is closed with the session
}

TEST(AgentApproval, GateWordsAndPageWait) {
  BridgeFixture f;
  auto c = f.connect(BridgeFixture::identity("Code", "/opt/code/code"));
  // No page has reported yet, so the gate gives up after its page wait with Starting, without
  // opening a window.
  EXPECT_EQ(std::get<GateWord>(f.run(await_tool_access(f.bridge, c.id))), GateWord::Starting);
  apply_page_state(*f.bridge, "p1", true, false, false);
  EXPECT_EQ(std::get<GateWord>(f.run(await_tool_access(f.bridge, c.id))), GateWord::Disabled);
  apply_page_state(*f.bridge, "p1", true, true, false);
  // The page is ready and switched on by now, so the unknown session is the sole reason for the
  // refusal.
  EXPECT_EQ(std::get<GateWord>(f.run(await_tool_access(f.bridge, 999))), GateWord::Gone);
  // A page that becomes ready during the wait lets the gate go on.
  apply_page_state(*f.bridge, "p2", false, true, false);
  {
    auto held = f.bridge->lock();
    // Approved in advance, so that the page is the one thing the gate has to wait for.
    set_approval(held->sessions.at(c.id), ApprovalState::Listed);
  }
  auto gate = f.rt.spawn(await_tool_access(f.bridge, c.id));
  // Gives the gate time to find page p2 not ready and start waiting; the report after it must then
  // arrive within the page wait of the fixture's timings.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  apply_page_state(*f.bridge, "p2", true, true, false);
  auto r = gate.wait();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::get<ApprovalState>(*r), ApprovalState::Listed);
}

// A session is told once that its listed view is out of date, and then not again until it lists
// anew. A session that has never listed has no view that could go stale, so it hears nothing.
TEST(AgentNotifier, CoalescesAndNotifiesOncePerView) {
  BridgeFixture f;
  auto c = f.connect(BridgeFixture::identity("Code", "/opt/code/code"));
  // Connected but never lists, as the counterpart to the first session.
  auto silent = f.connect(BridgeFixture::identity("Other", "/opt/other"));
  list_tools_for_session(*f.bridge, c.id, false);  // Starting|[false]
  // Three reports in a burst: one pass, one notice for the session that listed.
  apply_page_state(*f.bridge, "p1", true, false, false);
  apply_page_state(*f.bridge, "p1", true, true, false);
  apply_page_state(*f.bridge, "p1", true, true, false);
  ASSERT_TRUE(eventually([&] { return c.queue->size() == 1; }))
      << c.queue->size() << " " << ::testing::PrintToString(f.titles());
  // Leaves time for a second pass, so that a notice sent per report instead of per burst would
  // show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(c.queue->size(), 1u);
  EXPECT_EQ(silent.queue->size(), 0u);
  // Takes the message off the queue, which lets the check for size 0 further down prove that
  // nothing new was added.
  EXPECT_EQ(*c.queue->try_recv(),
            R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  auto titles = f.titles();
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "notifications/tools/list_changed"), 1);
  // The same state again, and a change back to the listed view: nothing more.
  apply_page_state(*f.bridge, "p1", true, true, false);
  apply_page_state(*f.bridge, "p1", false, true, false);
  // The absence of a notice can only be seen by waiting; the time must outlast the delay with
  // which the notifier gathers reports.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(c.queue->size(), 0u);
  {
    auto held = f.bridge->lock();
    EXPECT_EQ(held->traffic.totals.list_changed, 1u);
  }
}

TEST(AgentPageReports, ReloadLockAndSwitchOff) {
  BridgeFixture f;
  apply_page_state(*f.bridge, "p1", true, true, false);
  EXPECT_EQ(f.titles().back(), "agent tools switched on in Quelt");
  // The log records changes and not reports, so repeating the same state must leave the number of
  // entries as it is.
  size_t before = f.titles().size();
  apply_page_state(*f.bridge, "p1", true, true, false);
  EXPECT_EQ(f.titles().size(), before);

  auto once = f.connect(BridgeFixture::identity("Once", "/opt/once"));
  auto always = f.connect(BridgeFixture::identity("Always", "/opt/always"));
  {
    auto held = f.bridge->lock();
    // The two kinds of approval side by side: one tied to the connection, the other backed by the
    // always-allowed state.
    set_approval(held->sessions.at(once.id), ApprovalState::Connection);
    set_approval(held->sessions.at(always.id), ApprovalState::Listed);
  }
  // Locked: single-connection approvals end; the always-allowed one stays.
  apply_page_state(*f.bridge, "p1", true, true, true);
  // The session falls back to pending and is not disconnected; its next tool call has to ask the
  // user again.
  EXPECT_EQ(f.approval(once.id), ApprovalState::Pending);
  EXPECT_EQ(f.approval(always.id), ApprovalState::Listed);
  auto titles = f.titles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Quelt locked"), titles.end());
  EXPECT_EQ(titles.back(), "approval ended (Quelt locked or reloaded)");
  // Locking again ends nothing.
  before = f.titles().size();
  apply_page_state(*f.bridge, "p1", true, true, true);
  EXPECT_EQ(f.titles().size(), before);

  // A reload (new page id) ends approvals and pending calls of the old page.
  {
    auto held = f.bridge->lock();
    set_approval(held->sessions.at(once.id), ApprovalState::Connection);
  }
  auto answer = std::make_shared<AnswerChannel>(1);
  {
    auto held = f.bridge->lock();
    // Put in by hand in place of a running tool call. The stored page id is what links the call to
    // the page that will vanish.
    held->pending_calls["c1"] = PendingPageCall{"p1", answer};
  }
  apply_page_state(*f.bridge, "p2", true, false, false);
  // Closing the channel without an answer is how the waiting side learns that its page is gone.
  EXPECT_TRUE(answer->closed());
  EXPECT_EQ(f.approval(once.id), ApprovalState::Pending);
  titles = f.titles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Quelt reloaded"), titles.end());
  // The reload ended an approval, so the switch-off in the same report disconnects nobody.
  EXPECT_EQ(once.closer->size(), 0u);
  EXPECT_EQ(titles.back(), "approval ended (Quelt locked or reloaded)");

  // Switched on, then off while ready: every connection is told to end.
  apply_page_state(*f.bridge, "p2", true, true, false);
  // With the page ready before and after, going from on to off is a true switch-off by the user
  // and ends the connections.
  apply_page_state(*f.bridge, "p2", true, false, false);
  EXPECT_EQ(f.titles().back(), "agent tools switched off in Quelt");
  // The session whose approval ended above gets the signal as well, so the switch-off does not
  // depend on being approved.
  EXPECT_EQ(once.closer->size(), 1u);
  EXPECT_EQ(always.closer->size(), 1u);
  // Not ready and off in one report: nothing.
  apply_page_state(*f.bridge, "p2", true, true, false);
  // Counted after switching on again, so that the entry for that change is not mistaken for one
  // from the next report.
  before = f.titles().size();
  apply_page_state(*f.bridge, "p2", false, false, false);
  EXPECT_EQ(f.titles().size(), before);
}

// A session approved for its connection that has listed the page's tools.
BridgeFixture::Client listed_client(BridgeFixture &f) {
  auto c = f.connect(BridgeFixture::identity("Code", "/opt/code/code"));
  {
    auto held = f.bridge->lock();
    set_approval(held->sessions.at(c.id), ApprovalState::Connection);
  }
  // Must come after the approval: a call is checked against the snapshot that an approved listing
  // stores, and without one it is refused as not listed.
  list_tools_for_session(*f.bridge, c.id, true);
  return c;
}

// With the page on and payloads recorded in the traffic log.
BridgeFixture::Client recording_client(BridgeFixture &f) {
  // The page has to be on before the listing, or the snapshot would not contain tools a and b.
  page_on(*f.bridge);
  {
    auto held = f.bridge->lock();
    held->settings.record_payloads = true;
  }
  return listed_client(f);
}

// Each refusal is produced before anything is sent to the page. The checks compare the call with
// the session's own snapshot: is there one, does it hold the tool, does the page id still match,
// and does the hash.
TEST(AgentToolCalls, RefusalsBeforeThePage) {
  BridgeFixture f;
  page_on(*f.bridge);
  auto fresh = f.connect(BridgeFixture::identity("Code", "/opt/code/code"));
  {
    auto held = f.bridge->lock();
    set_approval(held->sessions.at(fresh.id), ApprovalState::Listed);
  }
  // Gives just the structured part of the refusal, which holds the error code and message; the
  // arguments are empty because they play no role before the page is reached.
  auto refusal = [&](std::uint64_t id, std::string tool) {
    auto r = f.run(call_page_tool(f.bridge, id, std::move(tool), OrderedJson::object()));
    EXPECT_TRUE(r.has_value());
    return r ? (*r)["structuredContent"] : OrderedJson();
  };
  size_t entries = f.titles().size();
  auto status = f.run(call_page_tool(f.bridge, fresh.id, "quelt_desktop_status", {}));
  EXPECT_TRUE(status->contains("structuredContent"));
  EXPECT_EQ(f.titles().size(), entries);  // the status tool leaves no entry
  EXPECT_EQ(
      refusal(fresh.id, "a")["message"],
      "You have not listed Quelt's tools since the connection was approved or Quelt changed.");

  auto c = listed_client(f);
  EXPECT_EQ(refusal(c.id, "")["message"], "\"\" was not in the tool list you received.");
  // Tool a now has the hash "NEW" where the snapshot says "1f", so the call is refused even though
  // a tool of that name still exists.
  set_page_tools(*f.bridge, "p1", {page_tool("a", "NEW"), page_tool("b", "2e")});
  EXPECT_EQ(
      dump_compact(refusal(c.id, "a")),
      R"({"error":"STATE_CHANGED","message":"\"a\" changed or was removed in Quelt since you listed it.","requiredAction":"call tools/list again, then retry only if the call still makes sense"})");
  set_page_tools(*f.bridge, "p9", {page_tool("a", "1f"), page_tool("b", "2e")});
  apply_page_state(*f.bridge, "p9", true, true, false);
  {
    auto held = f.bridge->lock();
    set_approval(held->sessions.at(fresh.id), ApprovalState::Listed);
  }
  list_tools_for_session(*f.bridge, fresh.id, true);
  apply_page_state(*f.bridge, "p10", true, true, false);
  // Tool a has the same name and hash as on p9, which leaves the new page id as the reason for the
  // refusal: a reload makes the listing stale even when the tools look unchanged.
  set_page_tools(*f.bridge, "p10", {page_tool("a", "1f")});
  EXPECT_EQ(refusal(fresh.id, "a")["message"], "Quelt was reloaded since you listed its tools.");

  // Denied and switched-off sessions are refused without a traffic entry.
  auto denied = f.connect(BridgeFixture::identity("Bad", "/opt/bad"));
  {
    auto held = f.bridge->lock();
    set_approval(held->sessions.at(denied.id), ApprovalState::Denied);
  }
  // Counts entries of kind Call alone, because connecting and page reports add entries of other
  // kinds in between.
  auto calls = [&] {
    auto held = f.bridge->lock();
    const auto &e = held->traffic.entries;
    return std::count_if(e.begin(), e.end(),
                         [](const LogEntry &x) { return x.kind == LogKind::Call; });
  };
  auto calls_before = calls();
  // A denied session gets its answer at once and the user is not asked a second time.
  EXPECT_EQ(dump_compact(refusal(denied.id, "a")),
            R"({"error":"NOT_ALLOWED","message":"The user declined this connection in Quelt."})");
  apply_page_state(*f.bridge, "p10", true, false, false);
  EXPECT_EQ(refusal(denied.id, "a")["error"], "NOT_ALLOWED");
  EXPECT_EQ(calls(), calls_before);
}

// An object result is given both as text and as structuredContent, while a result that already has
// a "content" array passes through untouched. A missing result becomes the text "null", a missing
// error text an empty one. The logged code comes from the "error" field where there is one and is
// FAILED otherwise, also for a passed-through result that sets isError itself.
TEST(AgentToolCalls, AnswersOfThePage) {
  BridgeFixture f;
  auto c = recording_client(f);
  struct Case {
    PageAnswer answer;
    const char *result;
    const char *status;
    const char *code;
  } cases[] = {
      {PageOk{OrderedJson({{"n", 1}})},
       R"({"content":[{"type":"text","text":"{\"n\":1}"}],"structuredContent":{"n":1}})", "ok",
       nullptr},
      {page_answer(true, std::nullopt, std::nullopt, false),
       R"({"content":[{"type":"text","text":"null"}]})", "ok", nullptr},
      {page_answer(false, std::nullopt, std::nullopt, false),
       R"({"content":[{"type":"text","text":""}],"isError":true})", "error", "FAILED"},
      {PageError{R"({"error":"NOT_FOUND"})"},
       R"({"content":[{"type":"text","text":"{\"error\":\"NOT_FOUND\"}"}],"isError":true,"structuredContent":{"error":"NOT_FOUND"}})",
       "error", "NOT_FOUND"},
      {PageOk{OrderedJson::parse(R"({"content":[],"isError":true})")},
       R"({"content":[],"isError":true})", "error", "FAILED"},
      {PageStale{"gone"},
       R"({"content":[{"type":"text","text":"{\"error\":\"STATE_CHANGED\",\"message\":\"gone\",\"requiredAction\":\"call tools/list again, then retry only if the call still makes sense\"}"}],"isError":true,"structuredContent":{"error":"STATE_CHANGED","message":"gone","requiredAction":"call tools/list again, then retry only if the call still makes sense"}})",
       "error", "STATE_CHANGED"},
  };
  for (auto &tc : cases) {
    // Taken before the call is spawned; read afterwards it might already include the new script.
    size_t sent = call_scripts(f);
    auto call = f.rt.spawn(call_page_tool(f.bridge, c.id, "a", OrderedJson({{"x", 1}})));
    ASSERT_TRUE(eventually([&] { return call_scripts(f) == sent + 1; }));
    OrderedJson payload = last_call_payload(f);
    // The first eight characters show that callId is the first key, as the payload keeps its
    // order.
    EXPECT_EQ(dump_compact(payload).substr(0, 8), R"({"callId)");
    EXPECT_EQ(payload["pageId"], "p1");
    EXPECT_EQ(payload["hash"], "1f");
    EXPECT_EQ(dump_compact(payload["args"]), R"({"x":1})");
    // A result for another page id leaves the call waiting; the right one completes it.
    deliver_tool_result(*f.bridge, payload["callId"], "other", PageOk{1});
    // An answer is matched by call id and page id together, so a page that was replaced cannot
    // complete a call of its successor.
    EXPECT_FALSE(call.done());
    deliver_tool_result(*f.bridge, payload["callId"], "p1", tc.answer);
    deliver_tool_result(*f.bridge, payload["callId"], "p1", PageOk{2});  // second: ignored
    auto r = call.wait();
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ(dump_compact(**r), tc.result);
    auto held = f.bridge->lock();
    const LogEntry &e = held->traffic.entries.back();
    EXPECT_EQ(log_status_text(e.status), tc.status);
    EXPECT_EQ(e.code.value_or(""), tc.code ? tc.code : "");
    // The logged size is that of the compact text of the whole result, not of the page's answer
    // alone.
    EXPECT_EQ(*e.bytes, dump_compact(**r).size());
  }
  auto held = f.bridge->lock();
  // Calls that ended in an error count too, so the total equals the number of cases.
  EXPECT_EQ(held->sessions.at(c.id).calls, std::size(cases));
}

// A page tool's error text is read as outside JSON: an object within the depth limit becomes
// structuredContent, a deeper one stays text only. A tool throwing 100,000 levels once ended
// the shell when its answer was written out.
TEST(AgentToolCalls, ErrorTextsNestedTooDeepStayText) {
  BridgeFixture f;
  auto c = recording_client(f);
  // Builds nested objects: two closed levels give {"a":{"a":1}}. Without closing braces the text
  // is invalid JSON at any depth.
  auto objects = [](std::size_t levels, bool closed) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
    if (closed) text += "1" + std::string(levels, '}');
    return text;
  };
  struct Case {
    // The limit lies between 127 levels, still accepted, and 128, refused. The last case holds a
    // zero byte after a complete object: a reader that stopped there would accept the object and
    // lose the rest, so the text must be read to its full length.
    std::string text;
    bool structured;
  } cases[] = {
      {objects(127, true), true},
      {objects(128, true), false},
      {objects(100000, false), false},
      {objects(100000, true), false},
      {std::string(R"({"error":"NOT_FOUND"})") + '\0' + R"({"lost":1})", false},
  };
  for (const Case &tc : cases) {
    size_t sent = call_scripts(f);
    auto call = f.rt.spawn(call_page_tool(f.bridge, c.id, "a", OrderedJson::object()));
    ASSERT_TRUE(eventually([&] { return call_scripts(f) == sent + 1; }));
    deliver_tool_result(*f.bridge, last_call_payload(f)["callId"], "p1", PageError{tc.text});
    auto r = call.wait();
    ASSERT_TRUE(r.ok() && r->has_value()) << tc.text.size();
    const OrderedJson &result = **r;
    // Whatever the parser decides, the client receives the error text unshortened.
    EXPECT_EQ(result["content"][0]["text"], tc.text);
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result.contains("structuredContent"), tc.structured) << tc.text.size();
    // Writing the result out is part of the test, since the text is kept as a plain string and its
    // nesting must not matter here.
    EXPECT_GT(dump_compact(result).size(), tc.text.size());
    auto held = f.bridge->lock();
    // The nested objects have no "error" field at the top, and the text with the zero byte is not
    // parsed at all, so its NOT_FOUND is not taken as the code.
    EXPECT_EQ(held->traffic.entries.back().code.value_or(""), "FAILED");
  }
}

TEST(AgentToolCalls, TimeOutReloadNotDeliveredAndConsequential) {
  auto timings = testing::short_timings();
  // The wait appears in the message as whole seconds, so 1000 ms gives "within 1 s".
  timings.call_wait = std::chrono::milliseconds(1000);
  BridgeFixture f(timings);
  set_page_tools(
      *f.bridge, "p1",
      {page_tool("a", "1f"), page_tool("danger", "3d", OrderedJson({{"consequentialHint", true}})),
       page_tool("soft", "4d", OrderedJson({{"consequentialHint", "true"}}))});
  apply_page_state(*f.bridge, "p1", true, true, false);
  auto c = listed_client(f);
  auto text_of = [](const std::optional<OrderedJson> &r) {
    return r ? (*r)["content"][0]["text"].get<std::string>() : std::string("<none>");
  };

  // Nobody delivers a result, so the call runs out its full second. The message leaves the outcome
  // open, because the page did receive the call.
  auto timed = f.run(call_page_tool(f.bridge, c.id, "a", {}));
  EXPECT_EQ(text_of(timed),
            "Quelt did not answer within 1 s. The call may still complete; check the current state "
            "before retrying.");
  {
    auto held = f.bridge->lock();
    // The waiting entry must be removed on a time-out as well; otherwise it would stay in the
    // table and the late answer below would still find it.
    EXPECT_TRUE(held->pending_calls.empty());
    EXPECT_EQ(*held->traffic.entries.back().code, "TIMEOUT");
  }
  // A late answer is dropped without harm.
  deliver_tool_result(*f.bridge, last_call_payload(f)["callId"], "p1", PageOk{1});

  size_t notices = f.notices().size();
  auto soft = f.rt.spawn(call_page_tool(f.bridge, c.id, "soft", {}));
  ASSERT_TRUE(soft.wait().ok());
  // The hint of "soft" is the string "true" and not the boolean, so it does not count as
  // consequential and raises no notice.
  EXPECT_EQ(f.notices().size(), notices);
  auto danger = f.rt.spawn(call_page_tool(f.bridge, c.id, "danger", {}));
  ASSERT_TRUE(eventually([&] { return f.notices().size() == notices + 1; }));
  EXPECT_EQ(f.notices().back(), "Code wants to run \"danger\". Please confirm in Quelt.");
  // The window was brought to the front once, for "danger", and not for the two calls before it.
  EXPECT_EQ(f.focused(), 1);
  // Waits for the time-out of this call, so that the script count taken next starts from a quiet
  // state.
  ASSERT_TRUE(danger.wait().ok());

  // Reloaded while the call waits: the outcome is unknown.
  size_t sent = call_scripts(f);
  auto orphan = f.rt.spawn(call_page_tool(f.bridge, c.id, "a", {}));
  ASSERT_TRUE(eventually([&] { return call_scripts(f) == sent + 1; }));
  // A tool report with a new page id is enough to count as a reload; no state report is needed to
  // end the waiting call.
  set_page_tools(*f.bridge, "p2", {page_tool("a", "1f")});
  auto r = orphan.wait();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(text_of(*r),
            "Quelt was reloaded while the call ran. It may or may not have completed; check the "
            "current state before retrying.");

  // No window `main`: not delivered.
  apply_page_state(*f.bridge, "p2", true, true, false);
  {
    auto held = f.bridge->lock();
    // After the reload the session needs an approval and a new listing again, or the call would be
    // refused before it gets as far as the missing window.
    set_approval(held->sessions.at(c.id), ApprovalState::Connection);
  }
  list_tools_for_session(*f.bridge, c.id, true);
  f.set_window_open(false);
  EXPECT_EQ(text_of(f.run(call_page_tool(f.bridge, c.id, "a", {}))),
            "Quelt's window is not available; the call did not run.");
  auto held = f.bridge->lock();
  // Unlike a time-out or a reload, this failure is certain: no script was handed over, so the
  // message can say that the call did not run. The pending entry is taken back too.
  EXPECT_EQ(*held->traffic.entries.back().code, "NOT_DELIVERED");
  EXPECT_TRUE(held->pending_calls.empty());
}

TEST(AgentWindows, ServicesViewsAndExport) {
  BridgeFixture f;
  page_on(*f.bridge);
  auto listed = f.connect(BridgeFixture::identity("Code", "/opt/code/code"));
  // The same program connected twice with different approvals, to show which of the two depends on
  // the saved list.
  auto once = f.connect(BridgeFixture::identity("Code", "/opt/code/code"));
  {
    auto held = f.bridge->lock();
    held->settings.allowed = {{"Code", "/opt/code/code", "code", "sha256:Code", 1}};
    set_approval(held->sessions.at(listed.id), ApprovalState::Listed);
    set_approval(held->sessions.at(once.id), ApprovalState::Connection);
  }
  auto info = pairing_info(*f.bridge, listed.id);
  ASSERT_TRUE(info);
  EXPECT_EQ(
      dump_compact((*info)["client"]),
      R"({"pid":4242,"path":"/opt/code/code","name":"Code","signer":{"name":"code","id":"sha256:Code"},"interpreter":false,"launchedBy":null})");
  EXPECT_TRUE((*info)["listable"].get<bool>());
  EXPECT_FALSE(pairing_info(*f.bridge, 999).has_value());

  // Removing a path is exact: another letter case removes nothing.
  remove_allowed_program(*f.bridge, "/opt/code/Code");
  EXPECT_EQ(f.approval(listed.id), ApprovalState::Listed);
  remove_allowed_program(*f.bridge, "/opt/code/code");
  // Removing the program also withdraws the approval of a live session that rests on it, while the
  // approval given for one connection stays.
  EXPECT_EQ(f.approval(listed.id), ApprovalState::Pending);
  EXPECT_EQ(f.approval(once.id), ApprovalState::Connection);
  EXPECT_TRUE(load_agent_settings(f.dir.path()).allowed.empty());

  set_record_payloads(*f.bridge, true);
  // Setting the same value again is logged again; this setting is not filtered for changes as the
  // page reports are.
  set_record_payloads(*f.bridge, true);
  auto titles = f.titles();
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "recording payloads on"), 2);
  EXPECT_TRUE(load_agent_settings(f.dir.path()).record_payloads);

  OrderedJson state = bridge_ui_state(*f.bridge);
  EXPECT_EQ(dump_compact(state["quelt"]),
            R"({"loaded":true,"ready":true,"switchedOn":true,"locked":false,"tools":2})");
  EXPECT_EQ(state["sessions"][0]["id"], listed.id);
  EXPECT_EQ(state["sessions"][0]["approval"], "pending");
  // Ids start at 1 and have no gaps, so the id of the newest entry equals the number of entries.
  EXPECT_EQ(state["log"][0]["id"].get<std::uint64_t>(), state["log"].size());  // newest first
  auto last_id = state["log"][0]["id"].get<std::uint64_t>();
  EXPECT_EQ((*traffic_log_entry(*f.bridge, 1))["title"], "agent tools switched on in Quelt");
  EXPECT_FALSE(traffic_log_entry(*f.bridge, 9999).has_value());

  // The first flag chooses one JSON object per line instead of a single document, the second asks
  // for redaction. The document form is indented and has a header about the program and the page,
  // where the tools appear by name and not as a number.
  std::string json = export_traffic_document(*f.bridge, false, true);
  EXPECT_TRUE(json.starts_with("{\n  \"exportedAt\": \""));
  EXPECT_TRUE(json.ends_with("}"));
  OrderedJson doc = OrderedJson::parse(json);
  EXPECT_EQ(dump_compact(doc["app"]),
            R"({"name":"Quelt Desktop","version":"0.1.29","os":"linux","arch":"x86_64"})");
  EXPECT_EQ(dump_compact(doc["quelt"]),
            R"({"loaded":true,"switchedOn":true,"locked":false,"tools":["a","b"]})");
  EXPECT_TRUE(doc["redacted"].get<bool>());
  // The export runs from oldest to newest, the reverse of the window's log.
  EXPECT_EQ(doc["entries"][0]["id"], 1);

  clear_bridge_log(*f.bridge);
  // The time is copied out while the temporary lock lives, which is until the end of this
  // statement; the export below is called after its release.
  const auto cleared_at = f.bridge->lock()->traffic.entries[0].at;
  // Clearing leaves one entry that records it, and numbering goes on from last_id instead of
  // starting over. That it is exactly one higher also shows that reading and exporting the log add
  // no entries.
  EXPECT_EQ(export_traffic_document(*f.bridge, true, false),
            R"({"id":)" + std::to_string(last_id + 1) + R"(,"at":)" + std::to_string(cleared_at) +
                R"(,"kind":"note","status":"info","title":"log cleared"})" + "\n");
  // The page's client list on request: the connection-approved session only.
  push_clients_to_page(*f.bridge);
  EXPECT_EQ(f.scripts().back(),
            "window.__queltDesktopAgentClients && window.__queltDesktopAgentClients([{\"id\":" +
                std::to_string(once.id) + ",\"name\":\"Code\"}]);");
  // Given an id, this signals the closer of that session alone; the other connection of the same
  // program is left running.
  disconnect_sessions(*f.bridge, once.id);
  EXPECT_EQ(once.closer->size(), 1u);
  EXPECT_EQ(listed.closer->size(), 0u);
}

}  // namespace
}  // namespace quelt::agent
