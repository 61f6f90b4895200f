// A page in window `main` of the running shell uses the network services as the web application
// does: `netSockets` against TLS echo servers of the test authority (TLS from the start, STARTTLS
// in place, a certificate for another name refused), a cross-origin `fetch` of an event stream
// that goes through the shell and hands the page its first event while the server still holds
// the rest back, and OAuth sign-ins through `oauth` whose browser is a BROWSER script behind
// xdg-open (one completed, one cancelled), and a token post.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/app/e2e/shell_page.hpp"
#include "tests/net/net_test_support.hpp"

namespace quelt::app::e2e {
namespace {

namespace nt = quelt::net::testing;

// Needs `PORTS` declared in front of it. `coded` gives "code|message", so "undefined|..." marks a
// rejection without a code. `readText` reads until it has the wanted number of characters or the
// stream ends, so that number must match the answer exactly: "ECHO hello over tls\n" has 5 + 14 +
// 1 = 20. A larger one would wait for bytes that never come.
constexpr const char *kNetScenario = R"JS(
const utf8 = new TextEncoder(), fromUtf8 = new TextDecoder();
const text = (p) => p.then((v) => "resolved " + JSON.stringify(v), (e) => (e instanceof Error ? "Error: " + e.message : String(e)));
const coded = (p) => p.then((v) => "resolved " + JSON.stringify(v), (e) => String(e.code) + "|" + e.message);
const later = (ms, value) => new Promise((resolve) => setTimeout(() => resolve(value), ms));
const sockets = WextalNativeShell.netSockets, oauth = WextalNativeShell.oauth;
const out = {};

async function readText(id, want) {
  let s = "";
  while (s.length < want) {
    const bytes = await sockets.read(id);
    if (bytes === null) return s + "<end>";
    s += fromUtf8.decode(bytes);
  }
  return s;
}

const tls = await sockets.connect({ host: "localhost", port: PORTS.tls, tls: true });
out.tlsId = tls.id;
await sockets.write(tls.id, utf8.encode("hello over tls\n"));
out.tlsEcho = await readText(tls.id, 20);
await sockets.write(tls.id, utf8.encode("BYE\n"));
out.tlsBye = await readText(tls.id, 4);
out.tlsEnd = await sockets.read(tls.id);
await sockets.close(tls.id);
out.readAfterClose = await text(sockets.read(tls.id));

const plain = await sockets.connect({ host: "localhost", port: PORTS.plain, tls: false });
await sockets.write(plain.id, utf8.encode("STARTTLS\n"));
out.startTlsAnswer = await readText(plain.id, 3);
await sockets.startTls(plain.id);
await sockets.write(plain.id, utf8.encode("inside\n"));
out.startTlsEcho = await readText(plain.id, 12);
await sockets.close(plain.id);
out.otherName = await text(sockets.connect({ host: "localhost", port: PORTS.otherName, tls: true }));

const base = "http://127.0.0.1:" + PORTS.http;
const response = await fetch(base + "/sse-gate?key=page");
out.status = response.status;
out.contentType = response.headers.get("content-type");
const reader = response.body.getReader();
const first = await Promise.race([reader.read(), later(20000, "timed out")]);
out.first = first === "timed out" ? first : first.done ? "ended" : fromUtf8.decode(first.value);
out.release = await (await fetch(base + "/release?key=page")).text();
let rest = "";
for (;;) {
  const piece = await Promise.race([reader.read(), later(20000, "timed out")]);
  if (piece === "timed out") {
    rest += "<timed out>";
    break;
  }
  if (piece.done) break;
  rest += fromUtf8.decode(piece.value);
}
out.rest = rest;

const session = await oauth.prepare();
out.redirectUri = session.redirectUri;
out.callback = session.redirectUri + "/cb?state=page&code=c0de";
out.signedIn = await oauth.authorize(session.id, base + "/to?url=" + encodeURIComponent(out.callback));
out.again = await coded(oauth.authorize(session.id, base + "/to"));

const second = await oauth.prepare();
const waiting = coded(oauth.authorize(second.id, second.redirectUri + "/favicon.ico"));
await later(300);
await oauth.cancel(second.id);
out.cancelled = await waiting;
out.plainHttp = await coded(oauth.authorize(second.id, "http://auth.example/"));

const posted = await oauth.post(base + "/echo", "grant_type=authorization_code&code=c0de");
out.postStatus = posted.status;
out.postBody = JSON.parse(posted.body).body;
return out;
)JS";

// The servers run in the test process for the whole scenario, and their ports are handed to the
// script as `PORTS`. The script does everything in one page run, and the checks below follow its
// order.
TEST(NetPage, SocketsStreamedFetchAndSignInFromThePage) {
  nt::without_proxies();
  // The servers below take their certificates from this authority, so nothing can go on without
  // it.
  ASSERT_TRUE(nt::pki().pki.ok()) << "openssl could not make the test authority";
  nt::LineServer tls_echo(nt::pki().local, true);
  nt::LineServer plain(nt::pki().local, false);
  // Speaks TLS like the first server but with the certificate for another name; the page connects
  // to it as localhost.
  nt::LineServer other_name(nt::pki().other, true);
  nt::HttpServer http(nt::pki().local);
  // A port of 0 means that the server did not start.
  ASSERT_TRUE(tls_echo.port && plain.port && other_name.port && http.http)
      << "a test server did not start";
  ScratchDir dir;
  nt::use_browser_script(dir.path());

  // The keys are the names the script reads from `PORTS`.
  const nlohmann::json ports = {{"tls", tls_echo.port},
                                {"plain", plain.port},
                                {"otherName", other_name.port},
                                {"http", http.http}};
  // The declaration of `PORTS` goes first. The 90 seconds leave room for the script's own
  // 20-second limits on the stream, so that a stuck stream is reported as "timed out" in the
  // result.
  nlohmann::json r = scenario_in_shell(dir, "const PORTS = " + ports.dump() + ";\n" + kNetScenario,
                                       std::chrono::seconds(90));
  ::unsetenv("BROWSER");
  ASSERT_FALSE(r.contains("thrown")) << r.dump(2);
  const auto &v = r["value"];

  EXPECT_EQ(v["tlsId"], "s1");
  EXPECT_EQ(v["tlsEcho"], "ECHO hello over tls\n");
  EXPECT_EQ(v["tlsBye"], "BYE\n");
  EXPECT_TRUE(v["tlsEnd"].is_null()) << "the end of the stream reads as null";
  // After the page's own close a read rejects, unlike the null at the server's end of the stream.
  EXPECT_EQ(v["readAfterClose"], "connection closed");
  // The 3 characters of the answer are read completely before `startTls`, so no plain text is left
  // over when the handshake begins.
  EXPECT_EQ(v["startTlsAnswer"], "OK\n");
  EXPECT_EQ(v["startTlsEcho"], "ECHO inside\n");
  // `rfind` from position 0 tests for a prefix; the reason that follows is left open.
  EXPECT_EQ(v["otherName"].get<std::string>().rfind("TLS with localhost failed: ", 0), 0u)
      << v["otherName"];

  EXPECT_EQ(v["status"], 200);
  EXPECT_EQ(v["contentType"], "text/event-stream; charset=utf-8");
  EXPECT_EQ(v["first"], "data: before the gate\n\n")
      << "the first event reaches the page while the server holds the body open";
  // The release uses the same key as the open stream and is requested after the first event was
  // read, so the second event can't have been sent earlier.
  EXPECT_EQ(v["release"], "released");
  EXPECT_EQ(v["rest"], "data: after the gate\n\n");

  const std::string redirect = v["redirectUri"];
  // The port is not fixed, so just the start of the address is compared.
  EXPECT_EQ(redirect.rfind("http://localhost:", 0), 0u) << redirect;
  // The page at /to is given the callback address, and the sign-in returns that address whole,
  // with its state and code.
  EXPECT_EQ(v["signedIn"], nlohmann::json({{"callbackUrl", v["callback"]}}));
  // A completed sign-in uses up its id.
  EXPECT_EQ(v["again"], "undefined|unknown sign-in");
  // The browser was sent to /favicon.ico on the redirect address, which does not complete the
  // sign-in, so it is still waiting when the cancel comes 300 ms later.
  EXPECT_EQ(v["cancelled"], "Cancelled|The sign-in was cancelled.");
  EXPECT_EQ(v["plainHttp"], "undefined|only https URLs are allowed");
  EXPECT_EQ(v["postStatus"], 200);
  // /echo answers with JSON that holds the request body, which shows that the form text arrived
  // unchanged.
  EXPECT_EQ(v["postBody"], "grant_type=authorization_code&code=c0de");
}

}  // namespace
}  // namespace quelt::app::e2e
