/*
 * Runs one agent tool call against the page in the main window. A call passes the access gate,
 * gets a traffic entry, is checked against the session's tool list snapshot and is sent as a
 * script with a fresh call id; the answer returns through the channel registered under that id in
 * pending_calls. finished stays empty until the outcome is known, and every call with a traffic
 * entry runs on to the shared tail that closes it. The bridge lock is held in short scopes and not
 * across a co_await, so sessions are looked up anew each time.
 */
#include "agent/tool_call.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "agent/access_gate.hpp"
#include "agent/list_notifier.hpp"
#include "agent/notice_texts.hpp"
#include "agent/tool_listing.hpp"
#include "base/json_parse.hpp"

namespace quelt::agent {

namespace {

struct Finished {
  OrderedJson result;
  CallOutcome outcome;
};

// The code reaches just the traffic entry; the result for the client is built from the message
// alone.
Finished failure(const std::string &code, const std::string &message) {
  return {tool_call_result(message), CallFailure{code, message}};
}

constexpr const char *kStateChangedAction =
    "call tools/list again, then retry only if the call still makes sense";

}  // namespace

std::string new_call_id() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // The high bits of bytes 6 and 8 are fixed to mark a random UUID, version 4: 0xAB in byte 6
  // becomes 0x4B, and 0x7C in byte 8 becomes 0xBC.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:"
      "02x}{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

// Takes the code from the "error" member of a JSON object. A text that is no such object, or a
// value over 32 bytes or with characters other than A to Z and _, gives FAILED:
// {"error":"NOT_FOUND"} gives NOT_FOUND, {"error":"Not found"} gives FAILED.
std::string error_code_from_text(const std::string &text) {
  auto read = json_io::parse_ordered_json(text);
  if (!read.ok() || !read->is_object()) return "FAILED";
  const OrderedJson &parsed = *read;
  auto error = parsed.find("error");
  if (error == parsed.end() || !error->is_string()) return "FAILED";
  const std::string &code = error->get_ref<const std::string &>();
  if (code.size() > 32) return "FAILED";
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return "FAILED";
  return code;
}

asio::awaitable<std::optional<OrderedJson>> call_page_tool(std::shared_ptr<Bridge> bridge,
                                                           std::uint64_t id, std::string tool,
                                                           OrderedJson args) {
  // The status tool is answered before the gate, so it needs no approval and leaves no traffic
  // entry.
  if (tool == kStatusToolName) co_return desktop_status_result(*bridge, id);

  GateResult gate = co_await await_tool_access(bridge, id);
  if (auto *word = std::get_if<GateWord>(&gate)) {
    if (*word == GateWord::Disabled)
      co_return tool_refusal("NOT_ALLOWED",
                             "\"Offer agent tools\" is off in Quelt (Settings \u2192 General).",
                             "ask the user to switch on \"Offer agent tools\" in Quelt's settings");
    if (*word == GateWord::Starting)
      co_return tool_refusal("INVALID_STATE", "Quelt is still starting.",
                             "wait a moment, then call tools/list again");
    // Any other gate word ends the call with nullopt, which is no result at all, unlike a refusal.
    co_return std::nullopt;
  }
  ApprovalState approval = std::get<ApprovalState>(gate);
  if (approval == ApprovalState::Denied)
    co_return tool_refusal("NOT_ALLOWED", "The user declined this connection in Quelt.",
                           std::nullopt);
  // Only the two approved states pass, so a state added to the enum later is refused until it is
  // named here.
  if (approval != ApprovalState::Connection && approval != ApprovalState::Listed)
    co_return tool_refusal("NOT_ALLOWED", "The user has not approved this connection in Quelt yet.",
                           "ask the user to approve the connection in Quelt, then call "
                           "tools/list again");

  // The traffic entry.
  std::string client = "?";
  bool record = false;
  {
    auto held = bridge->lock();
    auto it = held->sessions.find(id);
    if (it != held->sessions.end()) client = it->second.client.name;
    record = held->settings.record_payloads;
  }
  std::uint64_t entry_id = 0;
  {
    auto held = bridge->lock();
    // The entry has to be started before args is moved into the payload. From here on no path may
    // return before finish_call_entry, or the entry would stay open.
    entry_id = start_call_entry(held->traffic, id, client, tool, args, record, now_ms());
  }

  std::optional<Finished> finished;
  std::optional<PageTool> target;
  std::string page_id;
  bool state_changed = false;
  {
    auto held = bridge->lock();
    BridgeState &state = *held;
    auto it = state.sessions.find(id);
    if (it == state.sessions.end()) {
      finished = failure("GONE", "disconnected");
    } else if (!it->second.list_snapshot) {
      state_changed = true;
      std::string message =
          "You have not listed Quelt's tools since the connection was approved or Quelt changed.";
      finished = Finished{tool_refusal("STATE_CHANGED", message, kStateChangedAction),
                          CallFailure{"STATE_CHANGED", message}};
    } else {
      auto checked = stale_tool_message(state.page, *it->second.list_snapshot, tool);
      if (auto *message = std::get_if<std::string>(&checked)) {
        state_changed = true;
        finished = Finished{tool_refusal("STATE_CHANGED", *message, kStateChangedAction),
                            CallFailure{"STATE_CHANGED", *message}};
      } else {
        // Kept as a value, with the page id of the snapshot, since the shared state may change
        // once the lock is released.
        target = std::get<PageTool>(std::move(checked));
        page_id = it->second.list_snapshot->page_id;
      }
    }
  }
  if (state_changed) schedule_list_changed(*bridge);

  if (!finished) {
    if (target->annotations && target->annotations->is_object()) {
      auto hint = target->annotations->find("consequentialHint");
      // Only a boolean true counts. Focus and notice come before the script is sent, so the user
      // is alerted before the page gets the call.
      if (hint != target->annotations->end() && hint->is_boolean() && hint->get<bool>()) {
        if (bridge->window().focus) bridge->window().focus();
        show_agent_notification(*bridge,
                                run_confirm_notice_text(ui_language_index(*bridge), client, tool));
      }
    }
    std::string call_id = new_call_id();
    auto answer = std::make_shared<AnswerChannel>(1);
    {
      auto held = bridge->lock();
      // Registered before the script runs, since an answer may come at once and has to find its
      // channel.
      held->pending_calls[call_id] = PendingPageCall{page_id, answer};
    }
    // This error stands when the window has no eval function to call.
    Status delivered = Status(make_error("window main is not open"));
    {
      // The arguments move into the script, which is let go of before the wait.
      OrderedJson payload = OrderedJson::object();
      payload["callId"] = call_id;
      payload["pageId"] = page_id;
      payload["name"] = tool;
      payload["hash"] = target->hash;
      payload["args"] = std::move(args);
      std::string script = "window.__queltDesktopAgent && window.__queltDesktopAgent.call(" +
                           json_io::dump_compact(payload) + ");";
      payload = nullptr;
      if (bridge->window().eval) delivered = bridge->window().eval(script);
    }
    if (!delivered.ok()) {
      auto held = bridge->lock();
      held->pending_calls.erase(call_id);
      finished = failure("NOT_DELIVERED", "Quelt's window is not available; the call did not run.");
    } else {
      auto limit = bridge->timings().call_wait;
      auto got = co_await answer->recv_for(limit);
      bool timed_out = false;
      if (!got) {
        // Nothing came in time, or the channel was closed by a reload. An answer delivered at
        // the last moment is still in the channel; the lock orders this with the deliverer.
        auto held = bridge->lock();
        got = answer->try_recv();
        // Without an answer, an open channel means that time ran out and a closed one that the
        // page was reloaded. On a timeout the entry is removed and the channel closed under the
        // same lock, so a late answer finds no pending call.
        timed_out = !got && !answer->closed();
        if (timed_out) {
          held->pending_calls.erase(call_id);
          answer->close();
        }
      }
      if (got) {
        if (auto *ok = std::get_if<PageOk>(&*got)) {
          OrderedJson result = tool_value_result(std::move(ok->result));
          auto is_error = result.find("isError");
          // A value that marks itself as an error is recorded as a page error, although the page
          // delivered it as PageOk.
          if (is_error != result.end() && *is_error == true) {
            std::string text = json_io::dump_compact(result);
            finished = Finished{std::move(result), CallPageError{error_code_from_text(text), text}};
          } else {
            finished = Finished{result, CallAnswer{result}};
          }
        } else if (auto *error = std::get_if<PageError>(&*got)) {
          finished = Finished{tool_call_result(error->text),
                              CallPageError{error_code_from_text(error->text), error->text}};
        } else {
          const auto &stale = std::get<PageStale>(*got);
          schedule_list_changed(*bridge);
          finished = Finished{tool_refusal("STATE_CHANGED", stale.text, kStateChangedAction),
                              CallFailure{"STATE_CHANGED", stale.text}};
        }
      } else if (timed_out) {
        // Whole seconds with the rest cut off: a limit of 1500 ms would read as 1 s.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        finished = failure("TIMEOUT", fmt::format("Quelt did not answer within {} s. The call may "
                                                  "still complete; check the current state before "
                                                  "retrying.",
                                                  seconds));
      } else {
        finished = failure("UNKNOWN_OUTCOME",
                           "Quelt was reloaded while the call ran. It may or may not have "
                           "completed; check the current state before retrying.");
      }
    }
  }

  // The size of the result's compact JSON alone, measured outside the lock and before the result
  // is moved out.
  std::uint64_t bytes = json_io::dump_compact(finished->result).size();
  {
    auto held = bridge->lock();
    BridgeState &state = *held;
    auto it = state.sessions.find(id);
    // The session may have ended during the wait; the traffic entry is finished all the same.
    if (it != state.sessions.end()) it->second.calls += 1;
    finish_call_entry(state.traffic, entry_id, finished->outcome, bytes, now_ms());
  }
  co_return std::move(finished->result);
}

}  // namespace quelt::agent
