/*
 * Answers one JSON-RPC message by comparing its method name and running the matching branch.
 * Messages that get no reply are sorted out first, so the branches can rely on a text method and
 * an id being present. Listing and calling tools may suspend the coroutine, which is why it holds
 * the bridge by shared_ptr and the message by value.
 */
#include "agent/dispatcher.hpp"

#include "agent/access_gate.hpp"
#include "agent/tool_call.hpp"
#include "agent/tool_listing.hpp"

namespace quelt::agent {

namespace {

// The result points into `value`, so it is usable only while that member stays in place.
const OrderedJson *member(const OrderedJson &value, const char *key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A member of another type counts as missing: a numeric "name" gives nothing, not an error.
std::optional<std::string> text_member(const OrderedJson &value, const char *key) {
  const OrderedJson *m = member(value, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

OrderedJson empty_list(const char *key) {
  OrderedJson out = OrderedJson::object();
  out[key] = OrderedJson::array();
  return out;
}

}  // namespace

MessageKind message_kind(const OrderedJson &value) {
  const OrderedJson *method = member(value, "method");
  // Only the presence of "id" is tested, so a request whose id is null still counts as one to
  // answer.
  if (!method || !method->is_string() || !member(value, "id")) return MessageKind::Ignored;
  const auto &name = method->get_ref<const std::string &>();
  return name == "tools/list" || name == "tools/call" ? MessageKind::Held : MessageKind::Prompt;
}

asio::awaitable<std::optional<RpcReply>> dispatch_mcp_request(std::shared_ptr<Bridge> bridge,
                                                              std::uint64_t session,
                                                              RpcLine message) {
  OrderedJson &value = message.value;
  if (message_kind(value) == MessageKind::Ignored) co_return std::nullopt;
  auto method = text_member(value, "method");
  RpcId id = rpc_id_of(value["id"]);
  // An id text that came with the message takes precedence over the one derived from the parsed
  // value.
  if (message.id_text) id.text = std::move(*message.id_text);
  // The parameters are moved out of the message: a call's arguments are held once.
  OrderedJson params = value.contains("params") ? std::move(value["params"]) : OrderedJson(nullptr);

  if (*method == "initialize") {
    std::optional<std::string> name;
    if (const OrderedJson *info = member(params, "clientInfo")) name = text_member(*info, "name");
    // Runs even when the client gave no usable name; `name` is then empty.
    record_client_info(*bridge, session, name);
    co_return jsonrpc_result(
        std::move(id), initialize_result(text_member(params, "protocolVersion"), kServerVersion));
  }
  if (*method == "ping") co_return jsonrpc_result(std::move(id), OrderedJson::object());
  if (*method == "tools/list") {
    GateResult gate = co_await await_tool_access(bridge, session);
    auto *approval = std::get_if<ApprovalState>(&gate);
    // Any other gate result, including one holding no ApprovalState, leaves this false, and the
    // client still receives a list.
    bool approved =
        approval && (*approval == ApprovalState::Connection || *approval == ApprovalState::Listed);
    co_return jsonrpc_result(std::move(id), list_tools_for_session(*bridge, session, approved));
  }
  if (*method == "tools/call") {
    // A missing name is passed on as "", leaving the outcome to call_page_tool.
    std::string name = text_member(params, "name").value_or("");
    OrderedJson args = OrderedJson::object();
    if (params.is_object()) {
      auto found = params.find("arguments");
      // Arguments that are absent or not an object, such as [1], become {}.
      if (found != params.end() && found->is_object()) args = std::move(*found);
    }
    auto result = co_await call_page_tool(bridge, session, std::move(name), std::move(args));
    if (!result) co_return std::nullopt;
    co_return jsonrpc_result(std::move(id), std::move(*result));
  }
  if (*method == "resources/list") co_return jsonrpc_result(std::move(id), empty_list("resources"));
  if (*method == "resources/templates/list")
    co_return jsonrpc_result(std::move(id), empty_list("resourceTemplates"));
  if (*method == "prompts/list") co_return jsonrpc_result(std::move(id), empty_list("prompts"));
  // -32601 is JSON-RPC's code for an unknown method. Unknown notifications have no id and were
  // dropped above.
  co_return jsonrpc_error(std::move(id), -32601, "Method not found: " + *method);
}

}  // namespace quelt::agent
