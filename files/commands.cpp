#include "files/commands.hpp"

#include "commands/replies.hpp"
#include "files/app_files.hpp"
#include "files/exchange_folders.hpp"
#include "files/records.hpp"

namespace quelt::files {

namespace {

// Files and output are not in this build: every command checks its arguments as the real one
// does and then answers "files: not available in this build".
constexpr std::string_view kArea = "files";

using commands::CommandArgs;
using commands::Reply;

Reply app_files_call(const CommandArgs &args) {
  QUELT_TRY(files, args.state<AppFiles>("files"));
  QUELT_TRY(body, args.body());
  (void)files, (void)body;
  return commands::not_available(kArea);
}

Reply exchange_with_identity(const CommandArgs &args) {
  QUELT_TRY(folders, args.state<ExchangeFolders>("folders"));
  QUELT_TRY(identity_id, args.text("identityId"));
  (void)folders, (void)identity_id;
  return commands::not_available(kArea);
}

Reply exchange_with_body(const CommandArgs &args) {
  QUELT_TRY(folders, args.state<ExchangeFolders>("folders"));
  QUELT_TRY(body, args.body());
  (void)folders, (void)body;
  return commands::not_available(kArea);
}

Reply exchange_remove(const CommandArgs &args) {
  QUELT_TRY(folders, args.state<ExchangeFolders>("folders"));
  QUELT_TRY(identity_id, args.text("identityId"));
  QUELT_TRY(path, args.text("path"));
  (void)folders, (void)identity_id, (void)path;
  return commands::not_available(kArea);
}

Reply print_pdf(const CommandArgs &args) {
  QUELT_TRY(name, args.text("name"));
  QUELT_TRY(base64, args.text("base64"));
  (void)name, (void)base64;
  return commands::not_available(kArea);
}

Reply capture_view(const CommandArgs &args) {
  QUELT_TRY(region, args.record<Region>("region"));
  (void)region;
  return commands::not_available(kArea);
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum commands::CommandWindow;
  using enum commands::RunMode;
  table.add({"app_files_call", Main, Task, app_files_call});
  table.add({"exchange_get", Main, Sync, exchange_with_identity});
  table.add({"exchange_forget", Main, Serial, exchange_with_identity});
  table.add({"exchange_pick", Main, Task, exchange_with_identity});
  table.add({"exchange_list", Main, Task, exchange_with_identity});
  table.add({"exchange_read", Main, Task, exchange_with_body});
  table.add({"exchange_write", Main, Task, exchange_with_body});
  table.add({"exchange_remove", Main, Task, exchange_remove});
  table.add({"print_pdf", Main, Task, print_pdf});
  table.add({"capture_view", Main, Task, capture_view});
}

}  // namespace quelt::files
