#include "agent/dispatcher.hpp"

#include "agent/access_gate.hpp"
#include "agent/tool_call.hpp"
#include "agent/tool_listing.hpp"

namespace quelt::agent {

namespace {

const OrderedJson *member(const OrderedJson &value, const char *key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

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

asio::awaitable<std::optional<RpcReply>> dispatch_mcp_request(std::shared_ptr<Bridge> bridge,
                                                              std::uint64_t session,
                                                              RpcLine message) {
  const OrderedJson &value = message.value;
  auto method = text_member(value, "method");
  if (!method) co_return std::nullopt;
  const OrderedJson *id_value = member(value, "id");
  if (!id_value) co_return std::nullopt;
  RpcId id = rpc_id_of(*id_value);
  if (message.id_text) id.text = *message.id_text;
  const OrderedJson *params_member = member(value, "params");
  OrderedJson params = params_member ? *params_member : OrderedJson(nullptr);

  if (*method == "initialize") {
    std::optional<std::string> name;
    if (const OrderedJson *info = member(params, "clientInfo")) name = text_member(*info, "name");
    record_client_info(*bridge, session, name);
    co_return jsonrpc_result(
        std::move(id), initialize_result(text_member(params, "protocolVersion"), kServerVersion));
  }
  if (*method == "ping") co_return jsonrpc_result(std::move(id), OrderedJson::object());
  if (*method == "tools/list") {
    GateResult gate = co_await await_tool_access(bridge, session);
    auto *approval = std::get_if<ApprovalState>(&gate);
    bool approved =
        approval && (*approval == ApprovalState::Connection || *approval == ApprovalState::Listed);
    co_return jsonrpc_result(std::move(id), list_tools_for_session(*bridge, session, approved));
  }
  if (*method == "tools/call") {
    std::string name = text_member(params, "name").value_or("");
    const OrderedJson *args_member = member(params, "arguments");
    OrderedJson args =
        args_member && args_member->is_object() ? *args_member : OrderedJson::object();
    auto result = co_await call_page_tool(bridge, session, std::move(name), std::move(args));
    if (!result) co_return std::nullopt;
    co_return jsonrpc_result(std::move(id), std::move(*result));
  }
  if (*method == "resources/list") co_return jsonrpc_result(std::move(id), empty_list("resources"));
  if (*method == "resources/templates/list")
    co_return jsonrpc_result(std::move(id), empty_list("resourceTemplates"));
  if (*method == "prompts/list") co_return jsonrpc_result(std::move(id), empty_list("prompts"));
  co_return jsonrpc_error(std::move(id), -32601, "Method not found: " + *method);
}

}  // namespace quelt::agent
