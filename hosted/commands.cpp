#include "hosted/commands.hpp"

#include "commands/replies.hpp"
#include "hosted/hosted_requests.hpp"
#include "store/store_frame.hpp"

namespace quelt::hosted {

namespace {

// Hosted apps are not in this build. The response frame is still decoded first, as the real
// command does, so a malformed frame is answered with the frame's own error.
constexpr std::string_view kArea = "hosted apps";

using commands::CommandArgs;
using commands::Reply;

Reply hosted_respond(const CommandArgs &args) {
  QUELT_TRY(body, args.body());
  QUELT_TRY(frame, store::decode_store_frame(body.bytes()));
  QUELT_TRY(requests, args.state<HostedRequests>("requests"));
  (void)frame, (void)requests;
  return commands::not_available(kArea);
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum commands::CommandWindow;
  using enum commands::RunMode;
  table.add({"hosted_respond", Main, Sync, hosted_respond});
}

}  // namespace quelt::hosted
