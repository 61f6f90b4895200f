/*
 * Builds the JSON messages of the bridge, from envelopes to tool results. A reply keeps its id
 * apart from its body, and reply_text splices the id's original text back in when the line is
 * written. Failures take one path: tool_refusal writes its fields as JSON text and hands it to
 * tool_call_result, which marks the result as an error. Descriptors are appended to a list the
 * caller owns, and list_view condenses the visible tools into a text that can be compared for
 * equality.
 */
#include "agent/mcp.hpp"

#include "base/json_document.hpp"
#include "base/json_parse.hpp"

namespace quelt::agent {

namespace {

constexpr const char *kInstructions =
    "These are the tools of Quelt on this computer. Quelt is an end-to-end encrypted, "
    "offline-capable client of the WextalDB database. Its data lives in tenants: workspaces of "
    "a team or a person, each with its own members and keys. Apps such as documents, "
    "spreadsheets, maps and CRM run sandboxed inside Quelt and work on the tenant's databases "
    "stored on this device. Changes sync between devices through a server only in encrypted "
    "form, so the server never sees the content. Only when the user asks how the database or "
    "Quelt works in detail, or how to build apps for it, read the overview at "
    "https://docs.wextaldb.invalid/llms.txt or the complete documentation at "
    "https://docs.wextaldb.invalid/llms-full.txt; using the tools does not need them. Call "
    "quelt_get_context first: it says where the user is, which apps run and how current the "
    "local data is. To learn what an installed app is for and how to use it, call "
    "quelt_apps_describe before opening it. The user approves this connection in Quelt and "
    "confirms changing tools there. If tools are missing or refused, call quelt_desktop_status.";

OrderedJson text_item(const std::string &text) {
  OrderedJson item = OrderedJson::object();
  item["type"] = "text";
  item["text"] = text;
  return item;
}

}  // namespace

RpcId rpc_id_of(OrderedJson value) {
  RpcId id;
  // The text has to be taken before the value is moved away on the next line.
  id.text = json_io::dump_compact(value);
  id.value = std::move(value);
  return id;
}

RpcReply jsonrpc_result(RpcId id, OrderedJson result) {
  RpcReply reply{std::move(id), OrderedJson::object()};
  reply.body["jsonrpc"] = "2.0";
  reply.body["result"] = std::move(result);
  return reply;
}

RpcReply jsonrpc_error(RpcId id, std::int64_t code, std::string message) {
  RpcReply reply{std::move(id), OrderedJson::object()};
  reply.body["jsonrpc"] = "2.0";
  OrderedJson error = OrderedJson::object();
  error["code"] = code;
  error["message"] = std::move(message);
  reply.body["error"] = std::move(error);
  return reply;
}

std::string reply_text(const RpcReply &reply) {
  // The body reads {"jsonrpc":"2.0",<rest>}; the id goes between.
  std::string body = json_io::dump_compact(reply.body);
  static constexpr std::string_view kHead = R"({"jsonrpc":"2.0")";
  std::string out(kHead);
  out += ",\"id\":";
  out += reply.id.text;
  // The body's own head is skipped by length, which works because "jsonrpc" is the first member
  // set and the dump is compact. With id 7, {"jsonrpc":"2.0","result":{}} gives the 16-character
  // head, then ,"id":7 and then ,"result":{}}. A body that starts with another member would be cut
  // in the wrong place.
  out.append(body, kHead.size(), std::string::npos);
  return out;
}

OrderedJson jsonrpc_notification(std::string method) {
  OrderedJson out = OrderedJson::object();
  out["jsonrpc"] = "2.0";
  out["method"] = std::move(method);
  return out;
}

// A requested protocol version from the list below is echoed; an absent or different one is
// answered with 2025-06-18. So "2024-11-05" comes back as it is, while "2030-01-01" yields the
// default.
OrderedJson initialize_result(const std::optional<std::string> &requested, std::string version) {
  std::string chosen = "2025-06-18";
  if (requested &&
      (*requested == "2024-11-05" || *requested == "2025-03-26" || *requested == "2025-06-18"))
    chosen = *requested;
  OrderedJson out = OrderedJson::object();
  out["protocolVersion"] = chosen;
  OrderedJson tools = OrderedJson::object();
  tools["listChanged"] = true;
  out["capabilities"] = OrderedJson::object();
  out["capabilities"]["tools"] = std::move(tools);
  OrderedJson info = OrderedJson::object();
  info["name"] = "quelt-desktop";
  info["title"] = "Quelt Desktop";
  info["version"] = std::move(version);
  out["serverInfo"] = std::move(info);
  out["instructions"] = kInstructions;
  return out;
}

OrderedJson empty_object_schema() {
  return default_tool_input_schema();
}

OrderedJson status_tool_descriptor() {
  OrderedJson out = OrderedJson::object();
  out["name"] = kStatusToolName;
  out["description"] =
      "Shows whether Quelt Desktop offers its tools to this client: whether the user approved "
      "the connection, whether Quelt is unlocked and has \"Offer agent tools\" switched on, and "
      "how many tools it offers. Call it when a Quelt tool is missing or refused.";
  out["inputSchema"] = empty_object_schema();
  out["annotations"] = OrderedJson::object();
  out["annotations"]["readOnlyHint"] = true;
  return out;
}

void page_tool_descriptor(const std::vector<PageTool> &tools, OrderedJson &list) {
  // Pairs of the page's annotation name and the name sent to the agent; two of the three differ.
  static constexpr std::pair<const char *, const char *> kHints[] = {
      {"readOnlyHint", "readOnlyHint"},
      {"consequentialHint", "destructiveHint"},
      {"untrustedContentHint", "openWorldHint"},
  };
  for (const auto &tool : tools) {
    // The name belongs to the bridge's own status tool, so a page tool that uses it is left out
    // and the list cannot carry two meanings for one name.
    if (tool.name == kStatusToolName) continue;
    // A schema that is not an object is replaced by an empty one, and "type" is overwritten in
    // either case, so the agent is always given an object schema.
    OrderedJson schema = tool.input_schema.is_object() ? tool.input_schema : OrderedJson::object();
    schema["type"] = "object";
    OrderedJson hints = OrderedJson::object();
    if (tool.annotations && tool.annotations->is_object()) {
      for (const auto &[page_key, mcp_key] : kHints) {
        auto it = tool.annotations->find(page_key);
        // A hint that is not a boolean is dropped here, but the annotations still go out unchanged
        // under "_meta".
        if (it != tool.annotations->end() && it->is_boolean()) hints[mcp_key] = *it;
      }
    }
    OrderedJson d = OrderedJson::object();
    d["name"] = tool.name;
    d["description"] = tool.description;
    d["inputSchema"] = std::move(schema);
    if (!hints.empty()) d["annotations"] = std::move(hints);
    OrderedJson meta = OrderedJson::object();
    meta["webmcp/origin"] = "quelt-desktop";
    if (tool.annotations) meta["webmcp/annotations"] = *tool.annotations;
    d["_meta"] = std::move(meta);
    list.push_back(std::move(d));
  }
}

// A value that already has the shape of a tool result is returned untouched: an object whose
// "content" is an array of objects that each have a string "type". An empty array passes as well.
// Anything else is wrapped, so {"content":[1]} becomes one text item holding that JSON, with the
// object repeated as "structuredContent".
OrderedJson tool_value_result(OrderedJson value) {
  if (value.is_object()) {
    auto content = value.find("content");
    if (content != value.end() && content->is_array()) {
      bool typed = true;
      for (const auto &item : *content) {
        auto type = item.is_object() ? item.find("type") : item.end();
        if (!item.is_object() || type == item.end() || !type->is_string()) {
          typed = false;
          break;
        }
      }
      if (typed) return value;
    }
  }
  OrderedJson out = OrderedJson::object();
  // A string becomes the text itself, without the quotes and escapes a JSON dump would add.
  if (value.is_string()) {
    out["content"] = OrderedJson::array({text_item(value.get<std::string>())});
    return out;
  }
  out["content"] = OrderedJson::array({text_item(json_io::dump_compact(value))});
  if (value.is_object()) out["structuredContent"] = std::move(value);
  return out;
}

// Builds an error result despite the general name: "isError" is set for each text. A text that
// parses as a JSON object is also given as "structuredContent"; plain prose or a JSON array stays
// text.
OrderedJson tool_call_result(const std::string &text) {
  OrderedJson out = OrderedJson::object();
  out["content"] = OrderedJson::array({text_item(text)});
  out["isError"] = true;
  // The page's text is read as outside JSON: a value nested deeper than the reader allows stays
  // text only, so nothing written back later walks deeper than that.
  auto parsed = json_io::parse_ordered_json(text);
  if (parsed.ok() && parsed->is_object()) out["structuredContent"] = std::move(parsed).value();
  return out;
}

OrderedJson tool_refusal(const std::string &code, const std::string &message,
                         const std::optional<std::string> &required_action) {
  OrderedJson refusal = OrderedJson::object();
  refusal["error"] = code;
  refusal["message"] = message;
  if (required_action) refusal["requiredAction"] = *required_action;
  // The text is parsed again there, so a refusal reaches the agent both as text and as structured
  // fields.
  return tool_call_result(json_io::dump_compact(refusal));
}

// Two views are equal exactly when their texts are. An approved session with page p1 and tool a of
// hash h gives ["p1",[["a","h"]]]; without a page it gives [true], and without approval [false]. A
// new page id, order or hash therefore counts as a change. The tools pointer is not owned and must
// stay valid during the call.
std::string list_view(const std::optional<ListedPage> &page, bool approved) {
  OrderedJson view = OrderedJson::array();
  if (page && approved) {
    view.push_back(page->page_id);
    OrderedJson tools = OrderedJson::array();
    for (const auto &tool : *page->tools)
      tools.push_back(OrderedJson::array({tool.name, tool.hash}));
    view.push_back(std::move(tools));
  } else {
    view.push_back(approved);
  }
  return json_io::dump_compact(view);
}

}  // namespace quelt::agent
