#include "agent/rpc_line.hpp"

#include "base/json_document.hpp"
#include "base/json_view.hpp"

namespace quelt::agent {

namespace {

size_t nesting(const json_io::JsonDocNode &node) {
  using Shape = json_io::JsonDocNode::Shape;
  if (node.shape == Shape::Scalar) return 0;
  size_t deepest = 0;
  for (const auto &item : node.items) deepest = std::max(deepest, nesting(item));
  for (const auto &member : node.members) deepest = std::max(deepest, nesting(member.value));
  return deepest + 1;
}

}  // namespace

Result<RpcLine> parse_rpc_line(std::string_view line) {
  auto doc = json_io::parse_json_document(line, json_io::ByteOrderMark::Refuse);
  if (!doc.ok()) return std::move(doc).take_error();
  const auto &root = doc->root();
  if (nesting(root) > kMaxLineNesting) return Error{"recursion limit exceeded"};
  RpcLine out;
  out.value = json_io::JsonView(root, *doc).to_ordered_json();
  if (root.shape == json_io::JsonDocNode::Shape::Object) {
    for (const auto &member : root.members)
      if (member.key == "id")
        out.id_text =
            std::string(line.substr(member.value.begin, member.value.end - member.value.begin));
  }
  return out;
}

}  // namespace quelt::agent
