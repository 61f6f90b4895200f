// A Bridge on a runtime of its own, with a recorded window `main` (scripts evaluated there)
// and a recorded console (notices, approval windows opened and closed), for tests that drive
// the bridge's operations directly.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "agent/bridge.hpp"
#include "agent/sessions.hpp"
#include "base/async/runtime.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::agent::testing {

inline BridgeTimings short_timings() {
  BridgeTimings t;
  t.page_wait = std::chrono::milliseconds(400);
  t.page_poll = std::chrono::milliseconds(20);
  t.approval_wait = std::chrono::milliseconds(30000);
  t.call_wait = std::chrono::milliseconds(30000);
  t.list_changed_delay = std::chrono::milliseconds(50);
  t.writer_grace = std::chrono::milliseconds(500);
  return t;
}

class BridgeFixture {
  // Declared first so that they outlive the runtime's threads.
  std::mutex m_;
  bool window_open_ = true;
  std::vector<std::string> scripts_, notices_;
  std::vector<std::uint64_t> opened_, closed_;
  int focused_ = 0;

 public:
  explicit BridgeFixture(BridgeTimings timings = short_timings(), BridgeLimits limits = {}) {
    MainWindowPort window;
    window.eval = [this](const std::string &script) -> Status {
      std::lock_guard lock(m_);
      if (!window_open_) return make_error("window main is not open");
      scripts_.push_back(script);
      return Status();
    };
    window.focus = [this] {
      std::lock_guard lock(m_);
      ++focused_;
    };
    ConsolePort console;
    console.notify = [this](const std::string &text) -> Status {
      std::lock_guard lock(m_);
      notices_.push_back(text);
      return Status();
    };
    console.open_pairing_window = [this](std::uint64_t id, const ClientIdentity &,
                                         const std::optional<std::string> &) {
      std::lock_guard lock(m_);
      opened_.push_back(id);
    };
    console.close_pairing_window = [this](std::uint64_t id) {
      std::lock_guard lock(m_);
      closed_.push_back(id);
    };
    bridge = new_bridge(dir.path(), rt, std::move(window), std::move(console), timings, limits);
  }

  // Runs a coroutine on the runtime and waits for its value.
  template <class T>
  T run(asio::awaitable<T> body) {
    auto task = rt.spawn(std::move(body));
    auto result = task.wait();
    EXPECT_TRUE(result.ok());
    return std::move(result).value();
  }

  static ClientIdentity identity(std::string name, std::string path, bool signed_ = true,
                                 bool interpreter = false) {
    ClientIdentity c;
    c.pid = 4242;
    c.path = path;
    c.name = std::move(name);
    if (signed_) c.signer = Signer{c.path.filename().string(), "sha256:" + c.name};
    c.interpreter = interpreter;
    return c;
  }

  // A session with its reply queue (the lines the bridge sends it on its own).
  struct Client {
    std::uint64_t id = 0;
    std::shared_ptr<ReplyQueue> queue;
    std::shared_ptr<Closer> closer;
  };
  Client connect(ClientIdentity c) {
    Client out;
    out.queue = std::make_shared<ReplyQueue>(1000);
    auto opened = connect_session(*bridge, std::move(c), ReplySender(out.queue));
    out.id = opened.id;
    out.closer = opened.closer;
    return out;
  }

  ApprovalState approval(std::uint64_t id) {
    auto held = bridge->lock();
    return approval_of(held->sessions.at(id));
  }

  std::vector<std::string> scripts() {
    std::lock_guard lock(m_);
    return scripts_;
  }
  std::vector<std::string> notices() {
    std::lock_guard lock(m_);
    return notices_;
  }
  std::vector<std::uint64_t> opened() {
    std::lock_guard lock(m_);
    return opened_;
  }
  std::vector<std::uint64_t> closed() {
    std::lock_guard lock(m_);
    return closed_;
  }
  int focused() {
    std::lock_guard lock(m_);
    return focused_;
  }
  void set_window_open(bool open) {
    std::lock_guard lock(m_);
    window_open_ = open;
  }
  // Titles of the traffic log, oldest first.
  std::vector<std::string> titles() {
    auto held = bridge->lock();
    std::vector<std::string> out;
    for (const auto &e : held->traffic.entries) out.push_back(e.title);
    return out;
  }

  testing_support::TempDir dir{"agent-bridge"};
  async::Runtime rt{{.workers = 2, .blocking_threads = 2}};
  std::shared_ptr<Bridge> bridge;
};

}  // namespace quelt::agent::testing
