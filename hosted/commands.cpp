#include "hosted/commands.hpp"

#include "base/store_frame.hpp"
#include "commands/replies.hpp"
#include "hosted/hosted_requests.hpp"
#include "hosted/records.hpp"
#include "hosted/respond.hpp"

namespace quelt::hosted {

namespace {

using commands::CommandArgs;
using commands::Reply;

// The main page's answer to a hosted-app request: a store frame whose head is a
// HostedResponseHeader and whose payload is the body. Resolves with null also when the request
// is no longer pending (answered, timed out or never issued).
Reply hosted_respond(const CommandArgs &args) {
  QUELT_TRY(body, args.body());
  QUELT_TRY(frame, frame::decode_store_frame(body.bytes()));
  QUELT_TRY(requests, args.state<HostedRequests>("requests"));
  HostedResponseHeader head;
  if (Status read = from_json(json_io::JsonView(frame.header), head); !read.ok())
    return make_error(read.error());
  QUELT_CHECK(respond_hosted_request(*requests, std::move(head), std::move(frame.payload)));
  return commands::nothing();
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum WindowClass;
  using enum commands::RunMode;
  table.add({"hosted_respond", Main, Sync, hosted_respond});
}

}  // namespace quelt::hosted
