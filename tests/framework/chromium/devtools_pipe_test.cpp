// The DevTools pipe against a scripted peer on two plain pipes.
#include "framework/chromium/devtools_pipe.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/eventually.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;

// The browser's side: reads our commands, writes what the test tells it to.
struct FakeBrowser {
  int read_fd = -1;   // commands from the pipe
  int write_fd = -1;  // messages to the pipe
  std::string pending;

  // A NUL byte ends each message on the wire. Passing nul = false leaves the message open, so the
  // next write continues it. A failed assertion returns from this function only, and the test goes
  // on.
  void write(const std::string &text, bool nul = true) {
    std::string data = text;
    if (nul) data.push_back('\0');
    ASSERT_EQ(::write(write_fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  // The next command the pipe sent.
  json next_command() {
    // One read may bring half a command or several. Bytes after the first NUL stay in pending, and
    // a later call takes them from there before it reads again.
    for (;;) {
      auto nul = pending.find('\0');
      if (nul != std::string::npos) {
        json j = json::parse(pending.substr(0, nul));
        pending.erase(0, nul + 1);
        return j;
      }
      char buf[4096];
      ssize_t n = ::read(read_fd, buf, sizeof buf);
      // End of pipe or a read error gives a null json, so the caller's comparisons fail instead of
      // the test hanging here.
      if (n <= 0) return json();
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }
};

// Joins a DevToolsPipe to the fake browser by two pipes, one for each direction, and records what
// its handlers report.
struct Fixture {
  FakeBrowser browser;
  std::unique_ptr<DevToolsPipe> pipe;
  std::mutex mutex;
  std::vector<DevToolsEvent> events;
  std::promise<std::string> closed;
  std::function<void(const SkippedMessage &)> on_skipped;

  explicit Fixture(std::size_t max_message = kMaxDevToolsMessage) {
    int to_browser[2], from_browser[2];
    EXPECT_EQ(::pipe(to_browser), 0);
    EXPECT_EQ(::pipe(from_browser), 0);
    browser.read_fd = to_browser[0];
    browser.write_fd = from_browser[1];
    DevToolsPipe::Handlers handlers;
    handlers.on_event = [this](DevToolsEvent e) {
      // The handler may run while the test looks at events, so both sides take the mutex.
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    };
    // A promise takes one value and set_value throws on a second, so a repeated close report could
    // not pass unnoticed.
    handlers.on_closed = [this](const std::string &reason) { closed.set_value(reason); };
    handlers.on_skipped = [this](const SkippedMessage &m) {
      // The member is looked up when a message is skipped, not when the pipe is built, so a test
      // can set it after constructing the fixture.
      if (on_skipped) on_skipped(m);
    };
    pipe = std::make_unique<DevToolsPipe>(to_browser[1], from_browser[0], std::move(handlers),
                                          max_message);
  }
  ~Fixture() {
    // The handlers use the mutex, events and promise, which are declared after the pipe and would
    // otherwise be destroyed before it. Resetting here ends the pipe while they still exist.
    pipe.reset();
    ::close(browser.read_fd);
    // A test that closes this end itself sets it to -1; closing the old number again could hit a
    // descriptor opened since.
    if (browser.write_fd >= 0) ::close(browser.write_fd);
  }
};

TEST(DevToolsPipe, CommandsRepliesAndEventsBySession) {
  Fixture f;
  // call blocks until its reply comes, so it needs a thread of its own while the test plays the
  // browser. A deferred launch would not send the command before get, and next_command would wait
  // forever.
  auto reply = std::async(std::launch::async, [&] {
    return f.pipe->call("Target.getTargets", {{"x", 1}}, "S1");
  });
  json command = f.browser.next_command();
  EXPECT_EQ(command["method"], "Target.getTargets");
  EXPECT_EQ(command["params"], json({{"x", 1}}));
  EXPECT_EQ(command["sessionId"], "S1");
  // An event and a reply arrive in one write, the event split across two writes.
  f.browser.write(R"({"method":"Page.loadEventFired","params":{"t":1},"sessionId":"S1"})");
  // The cut falls inside the key "params" and no NUL follows, so the reader has to keep the
  // fragment until the next write completes it.
  f.browser.write(R"({"method":"Target.x","para)", false);
  f.browser.write(R"(ms":{}})");
  // The reply repeats the command's id, which is what ties it to the waiting call.
  f.browser.write(json({{"id", command["id"]}, {"result", {{"ok", true}}}}).dump());
  auto result = reply.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["ok"], true);

  auto failing = std::async(std::launch::async, [&] { return f.pipe->call("Bad.method"); });
  command = f.browser.next_command();
  EXPECT_FALSE(command.contains("sessionId"));
  f.browser.write(
      json({{"id", command["id"]}, {"error", {{"code", -32601}, {"message", "not found"}}}})
          .dump());
  auto failed = failing.get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "not found");

  // The lock is taken anew for each check and released in between, so the handler can append while
  // the test waits.
  testing_support::eventually([&] {
    std::lock_guard lock(f.mutex);
    return f.events.size() == 2;
  });
  std::lock_guard lock(f.mutex);
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[0].method, "Page.loadEventFired");
  EXPECT_EQ(f.events[0].session_id, "S1");
  EXPECT_EQ(f.events[1].method, "Target.x");
  EXPECT_EQ(f.events[1].session_id, "");
}

TEST(DevToolsPipe, TimeOutAndGarbageDoNotStopTheReader) {
  Fixture f;
  auto start = std::chrono::steady_clock::now();
  // The call can run on the test's own thread because nobody answers it: it ends by its 150 ms
  // limit, and its command stays in the pipe to be read below.
  auto late = f.pipe->call("Slow.method", json::object(), {}, std::chrono::milliseconds(150));
  ASSERT_FALSE(late.ok());
  EXPECT_NE(late.error().find("timed out"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  json command = f.browser.next_command();
  f.browser.write("this is not json");
  f.browser.write(json({{"id", command["id"]}, {"result", json::object()}}).dump());  // too late
  auto next = std::async(std::launch::async, [&] { return f.pipe->call("Next.method"); });
  command = f.browser.next_command();
  EXPECT_EQ(command["method"], "Next.method");
  // This reply follows the garbage and the late reply on the same pipe, so its arrival shows that
  // the reader got past both.
  f.browser.write(json({{"id", command["id"]}, {"result", {{"n", 2}}}}).dump());
  auto result = next.get();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ((*result)["n"], 2);
}

TEST(DevToolsPipe, EndOfPipeFailsPendingCommandsAndReportsOnce) {
  Fixture f;
  auto pending = std::async(std::launch::async, [&] { return f.pipe->call("Never.answered"); });
  // Reading the command proves it was sent before the pipe closes, so the call fails as a pending
  // one and not as one made after the end.
  f.browser.next_command();
  f.browser.write(R"({"method":"Last.event","params":{}})");
  ::close(f.browser.write_fd);  // the browser is gone
  f.browser.write_fd = -1;
  auto result = pending.get();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("closed"), std::string::npos);
  auto closed = f.closed.get_future();
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(closed.get().find("closed its pipe"), std::string::npos);
  {
    // There is no polling here: the close report has arrived, and earlier events must have been
    // delivered before it.
    std::lock_guard lock(f.mutex);
    ASSERT_EQ(f.events.size(), 1u);  // events before the end are still delivered
    EXPECT_EQ(f.events[0].method, "Last.event");
  }
  EXPECT_TRUE(f.pipe->is_closed());
  auto after = f.pipe->call("After.close");
  EXPECT_FALSE(after.ok());
}

TEST(DevToolsPipe, OversizedMessageIsSkippedAndTheConnectionGoesOn) {
  Fixture f(1024);
  // The padding alone is 4096 bytes, four times the fixture's limit of 1024.
  f.browser.write(R"({"method":"Big.event","params":{"pad":")" + std::string(4096, 'x') + "\"}}");
  f.browser.write(R"({"method":"Small.event","params":{}})");
  auto next = std::async(std::launch::async, [&] { return f.pipe->call("After.big"); });
  json command = f.browser.next_command();
  f.browser.write(json({{"id", command["id"]}, {"result", {{"n", 3}}}}).dump());
  auto result = next.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["n"], 3);
  EXPECT_FALSE(f.pipe->is_closed());
  testing_support::eventually([&] {
    std::lock_guard lock(f.mutex);
    return !f.events.empty();
  });
  std::lock_guard lock(f.mutex);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].method, "Small.event");
}

TEST(DevToolsPipe, ASkippedRequestIsReportedWithItsIdsAndAnOversizedCommandIsNeverWritten) {
  Fixture f(1024);
  std::promise<SkippedMessage> skipped;
  f.on_skipped = [&skipped](const SkippedMessage &m) { skipped.set_value(m); };
  // A paused request whose body broke the limit, written in pieces as the browser would.
  const std::string big = R"({"method":"Fetch.requestPaused","params":{"requestId":"job-7.1",)"
                          R"("request":{"postData":")" +
                          std::string(300000, 'x') + R"("}},"sessionId":"S9"})";
  // The message is a little over 300000 bytes, so this makes five writes: four of 70000 bytes and
  // a shorter last one. A default Linux pipe holds 64 KiB, so a full piece goes through only if
  // the reader keeps draining what it skips.
  for (std::size_t at = 0; at < big.size(); at += 70000)
    f.browser.write(big.substr(at, 70000), false);
  // An empty text writes just the NUL that ends the message.
  f.browser.write("");
  auto report = skipped.get_future();
  ASSERT_EQ(report.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  SkippedMessage m = report.get();
  EXPECT_EQ(m.method, "Fetch.requestPaused");
  EXPECT_EQ(m.request_id, "job-7.1");
  // The session id stands after the 300000-byte body and the request id before it, so the report
  // needs both the start and the end of the skipped text.
  EXPECT_EQ(m.session_id, "S9");
  EXPECT_EQ(m.size, big.size());

  // A command the browser would take for a broken connection fails unwritten: with its own
  // error rather than a time-out (nothing answers it), and the next command is the first the
  // browser reads. The call gets a limit no machine reaches, so only the size check can end it.
  auto huge =
      f.pipe->call("Runtime.evaluate", {{"expression", std::string(kMaxOutgoingMessage, 'y')}},
                   "S9", std::chrono::hours(1));
  // The expression alone is kMaxOutgoingMessage bytes long, so the JSON around it takes the
  // command over that size.
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().find("too large"), std::string::npos) << huge.error();
  auto next = std::async(std::launch::async, [&] { return f.pipe->call("After.huge"); });
  json command = f.browser.next_command();
  EXPECT_EQ(command["method"], "After.huge");
  f.browser.write(json({{"id", command["id"]}, {"result", json::object()}}).dump());
  EXPECT_TRUE(next.get().ok());
  EXPECT_FALSE(f.pipe->is_closed());
}

}  // namespace
}  // namespace quelt::framework::chromium
