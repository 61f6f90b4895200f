// A running application on the Chromium backend with a temporary profile: pages served from
// in-memory files, a recording command handler, the event loop on a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/bytes.hpp"
#include "framework/application.hpp"
#include "framework/chromium/chromium_backend.hpp"
#include "tests/support/eventually.hpp"

namespace quelt::framework::chromium::testing {

struct RecordedCall {
  std::string command;
  nlohmann::json args;  // null for a bytes body
  Bytes bytes;
  std::string window_label;
  std::optional<std::string> origin_header;
  std::string frame_origin;
  std::optional<std::string> current_url;
  bool base64_bytes = false;  // args is a Base64 text that came as its bytes
};

// The JSON value of a body as a command that reads JSON sees it; null for raw bytes.
inline nlohmann::ordered_json json_body(const InvokeBody &body) {
  if (auto *args = std::get_if<nlohmann::ordered_json>(&body)) return *args;
  if (auto *text = std::get_if<Base64TextBody>(&body)) return base64_encode(text->bytes);
  return nullptr;
}

// Commands of the test handler: echo (resolves with its arguments; a Base64 text echoed is an
// answer written as text), bytes (resolves with the body as bytes, as the shell's byte replies
// do: the page gets their Base64 text), frame (the Base64 text of a body read as a binary frame,
// as the shell's frame commands read it), fail (rejects).
inline bool answer(const InvokeCall &call) {
  if (call.command == "echo" || call.command == "store_call") {
    if (std::holds_alternative<Bytes>(call.body))
      return call.responder.reject_text("expected JSON"), true;
    return call.responder.resolve(json_body(call.body)), true;
  }
  if (call.command == "bytes") {
    auto *bytes = std::get_if<Bytes>(&call.body);
    if (!bytes) return call.responder.reject_text("expected bytes"), true;
    call.responder.resolve_bytes(*bytes);
    return true;
  }
  if (call.command == "frame") {
    auto frame = invoke_body_bytes(call.body);
    if (!frame.ok()) return call.responder.reject_text(frame.error()), true;
    call.responder.resolve(nlohmann::json(base64_encode(frame->bytes())));
    return true;
  }
  if (call.command == "fail") {
    call.responder.reject(nlohmann::json{{"code", 7}, {"message", "it failed"}});
    return true;
  }
  return false;
}

class BrowserFixture {
 public:
  // host -> path -> (content type, body)
  using Files = std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>>;

  BrowserFixture() : runtime_(async::RuntimeOptions{2, 2}) {}
  ~BrowserFixture() { stop(); }

  Files files;
  // Paths answered 200 ms late from another thread.
  std::vector<std::string> slow_paths;
  // The access check; the default admits every call.
  AccessCheck access = [](const AccessQuery &) { return true; };
  // Commands: the handler answers every call through this function (on the loop thread).
  std::function<bool(const InvokeCall &)> on_invoke;
  // The backend's options (a temporary profile, headless unless asked otherwise).
  ChromiumOptions options = chromium_test_options();
  // The application's default window icon (none by default).
  std::optional<RgbaImage> window_icon;

  // Builds the application and starts the event loop.
  void start() {
    Builder builder;
    builder.runtime(runtime_);
    for (const char *scheme : {"quelt", "queltapp", "queltagent"})
      builder.register_scheme(scheme, [this](SchemeRequest request, SchemeResponder responder) {
        serve(std::move(request), std::move(responder));
      });
    builder.invoke_handler([this](const InvokeCall &call) {
      record(call);
      return on_invoke ? on_invoke(call) : false;
    });
    backend_ = std::make_shared<ChromiumBackend>(options);
    ApplicationContext context;
    context.identifier = "test";
    context.default_window_icon = window_icon;
    context.access = [this](const AccessQuery &q) {
      {
        std::lock_guard lock(mutex_);
        access_queries_.push_back(std::string(q.command) + "@" + std::string(q.window_label));
      }
      return access(q);
    };
    auto built = builder.build(std::move(context), backend_);
    ASSERT_TRUE(built.ok()) << built.error();
    app_.emplace(std::move(built).value());
    loop_ = std::thread([this] {
      exit_code_ = app_->run();
      ended_ = true;
    });
  }

  void stop() {
    if (app_) app_->exit(0);
    if (loop_.joinable()) loop_.join();
    for (auto &t : answer_threads_) t.join();
    answer_threads_.clear();
  }

  Application &app() { return *app_; }
  ChromiumBackend &backend() { return *backend_; }
  bool ended() const { return ended_; }
  int exit_code() const { return exit_code_; }

  Window open(const std::string &label, const std::string &url, WindowOptions options = {}) {
    options.label = label;
    options.url = url;
    auto window = app_->create_window(std::move(options));
    EXPECT_TRUE(window.ok()) << (window.ok() ? "" : window.error());
    return std::move(window).value();
  }

  // Evaluates until the expression gives true (or the time is up).
  bool wait_for(const std::string &label, const std::string &expression,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return testing_support::eventually(
        [&] {
          auto value = backend_->evaluate(label, expression, std::chrono::seconds(5));
          return value.ok() && *value == true;
        },
        timeout, std::chrono::milliseconds(50));
  }
  // Evaluates once; a busy machine with sanitizers may take tens of seconds for the 4 MiB round
  // trip, so the wait is long (the test's own time limit still bounds it), and a test that moves
  // more gives a longer one.
  nlohmann::json eval(const std::string &label, const std::string &expression,
                      std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    auto value = backend_->evaluate(label, expression, limit);
    EXPECT_TRUE(value.ok()) << expression << ": " << (value.ok() ? "" : value.error());
    return value.ok() ? *value : nlohmann::json();
  }

  std::vector<RecordedCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> served_urls() {
    std::lock_guard lock(mutex_);
    return served_;
  }
  std::vector<std::string> access_queries() {
    std::lock_guard lock(mutex_);
    return access_queries_;
  }

 private:
  void record(const InvokeCall &call) {
    RecordedCall r{call.command,      nullptr,         {}, call.window_label, call.origin_header,
                   call.frame_origin, call.current_url};
    r.args = json_body(call.body);
    r.base64_bytes = std::holds_alternative<Base64TextBody>(call.body);
    if (auto *b = std::get_if<Bytes>(&call.body)) r.bytes = *b;
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(r));
  }

  void serve(SchemeRequest request, SchemeResponder responder) {
    {
      std::lock_guard lock(mutex_);
      served_.push_back(request.url);
    }
    // Only the parsed host and path choose the file.
    std::string rest = request.url.substr(request.url.find("://") + 3);
    std::string host = rest.substr(0, rest.find('/'));
    std::string path = rest.find('/') == std::string::npos ? "/" : rest.substr(rest.find('/'));
    path = path.substr(0, path.find('?'));
    SchemeResponse response = text_response(404, "not found");
    auto site = files.find(host);
    if (site != files.end()) {
      auto file = site->second.find(path);
      if (file != site->second.end()) {
        response.status = 200;
        response.headers = {{"Content-Type", file->second.first}};
        response.body.assign(file->second.second.begin(), file->second.second.end());
      }
    }
    if (std::find(slow_paths.begin(), slow_paths.end(), path) != slow_paths.end()) {
      std::lock_guard lock(mutex_);
      answer_threads_.emplace_back([responder, response] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        responder.respond(response);
      });
      return;
    }
    responder.respond(std::move(response));
  }

  async::Runtime runtime_;
  std::shared_ptr<ChromiumBackend> backend_;
  std::optional<Application> app_;
  std::thread loop_;
  std::atomic<bool> ended_{false};
  std::atomic<int> exit_code_{-1};
  std::mutex mutex_;
  std::vector<RecordedCall> calls_;
  std::vector<std::string> served_;
  std::vector<std::string> access_queries_;
  std::vector<std::thread> answer_threads_;
};

}  // namespace quelt::framework::chromium::testing
