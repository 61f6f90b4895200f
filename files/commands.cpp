/*
 * Turns page commands into calls of the file area, the exchange folders, print and capture. A
 * handler fetches the shared state it needs, reads its arguments by key or as a raw body, calls
 * the function that does the work and wraps the outcome as a reply. State or arguments that cannot
 * be had end the handler before that call. register_commands ties the handlers to the names the
 * page uses; the folder pick is the one coroutine among them.
 */
#include "files/commands.hpp"

#include <memory>
#include <string>
#include <utility>

#include "base/store_frame.hpp"
#include "commands/replies.hpp"
#include "files/app_files.hpp"
#include "files/exchange_commands.hpp"
#include "files/exchange_folders.hpp"
#include "files/exchange_pick.hpp"
#include "files/print_capture.hpp"
#include "files/records.hpp"
#include "framework/application.hpp"
#include "platform/dialogs.hpp"
#include "platform/folders.hpp"

namespace quelt::files {

namespace {

using commands::CommandArgs;
using commands::json_reply;
using commands::Reply;
using commands::status_reply;

// Shared by exchange_get and exchange_pick, so both answer the page in the same form; having no
// folder is an ordinary empty reply, not an error.
Reply info_reply(const std::optional<ExchangeFolderInfo> &info) {
  if (!info) return commands::nothing();
  json_io::OrderedJson value = *info;
  return json_reply(std::move(value));
}

Reply app_files_call(const CommandArgs &args) {
  QUELT_TRY(files, args.state<AppFiles>("files"));
  QUELT_TRY(body, args.body());
  // Only the frame is decoded here. The operation named in its header is chosen by
  // run_app_files_call, so a new operation needs no new command.
  QUELT_TRY(frame, frame::decode_store_frame(body.bytes()));
  return commands::bytes_reply(run_app_files_call(*files, frame));
}

Reply exchange_get(const CommandArgs &args) {
  QUELT_TRY(folders, args.state<ExchangeFolders>("folders"));
  QUELT_TRY(identity_id, args.text("identityId"));
  QUELT_TRY(info, exchange_folder_info(*folders, identity_id));
  return info_reply(info);
}

Reply exchange_forget(const CommandArgs &args) {
  QUELT_TRY(folders, args.state<ExchangeFolders>("folders"));
  QUELT_TRY(identity_id, args.text("identityId"));
  return status_reply(forget_exchange_folder(*folders, identity_id));
}

// The desktop's folder picker (the dialog plug-in). A picker that could not be shown or ended
// without the user (headless, the helper failed) leaves the answer uncalled.
FolderPicker desktop_picker(const framework::Application &app) {
  // Without the dialog plug-in the picker is an empty function, which pick_exchange_folder
  // receives as it is.
  std::shared_ptr<framework::DialogPlugin> plugin = app.dialog();
  if (!plugin) return nullptr;
  // The lambda holds the plug-in by shared pointer, because it may run after this function has
  // returned.
  return [plugin](std::function<void(PickedFolder)> answer) {
    plugin->dialogs().pick_folder({}, [answer = std::move(answer)](platform::FolderAnswer picked) {
      // A chosen folder answers with its path and a cancelled dialog with nullopt; another outcome
      // matches neither line.
      if (picked.outcome == platform::FolderAnswer::Outcome::chosen) answer(picked.path);
      if (picked.outcome == platform::FolderAnswer::Outcome::cancelled) answer(std::nullopt);
    });
  };
}

// Waits for the user on the worker pool without holding a thread.
asio::awaitable<Reply> exchange_pick(const CommandArgs &args) {
  QUELT_CO_TRY(folders, args.state<ExchangeFolders>("folders"));
  QUELT_CO_TRY(identity_id, args.text("identityId"));
  // Held by the coroutine itself, so the registry stays alive while the user takes their time over
  // the dialog.
  std::shared_ptr<ExchangeFolders> registry = folders;
  FolderPicker picker = desktop_picker(args.app());
  // Everything needed from args has been read by now; after the wait only the picked folder is
  // used.
  QUELT_CO_TRY(picked,
               co_await pick_exchange_folder(*registry, std::move(identity_id), std::move(picker)));
  co_return info_reply(picked);
}

Reply exchange_list(const CommandArgs &args) {
  QUELT_TRY(folders, args.state<ExchangeFolders>("folders"));
  QUELT_TRY(identity_id, args.text("identityId"));
  // The files:: prefix names the function of the enclosing namespace, not this handler of the same
  // name; the handlers below do likewise.
  QUELT_TRY(entries, files::exchange_list(*folders, identity_id));
  return json_reply(std::move(entries));
}

Reply exchange_read(const CommandArgs &args) {
  QUELT_TRY(folders, args.state<ExchangeFolders>("folders"));
  // The identity and the path come in the head of the body's frame here, not as separate arguments
  // as in exchange_remove.
  QUELT_TRY(body, args.body());
  return commands::bytes_reply(files::exchange_read(*folders, body.bytes()));
}

Reply exchange_write(const CommandArgs &args) {
  QUELT_TRY(folders, args.state<ExchangeFolders>("folders"));
  QUELT_TRY(body, args.body());
  return status_reply(files::exchange_write(*folders, body.bytes()));
}

Reply exchange_remove(const CommandArgs &args) {
  QUELT_TRY(folders, args.state<ExchangeFolders>("folders"));
  QUELT_TRY(identity_id, args.text("identityId"));
  QUELT_TRY(path, args.text("path"));
  return status_reply(files::exchange_remove(*folders, identity_id, path));
}

Reply print_pdf(const CommandArgs &args) {
  QUELT_TRY(name, args.text("name"));
  QUELT_TRY(base64, args.text("base64"));
  // The temporary folder is passed as a function, so it is looked up only when print_pdf calls it.
  return files::print_pdf(name, base64, [] { return platform::temp_dir(); });
}

Reply capture_view(const CommandArgs &args) {
  QUELT_TRY(region, args.record<Region>("region"));
  return files::capture_view(region);
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum WindowClass;
  using enum commands::RunMode;
  table.add({"app_files_call", Main, Task, app_files_call});
  table.add({"exchange_get", Main, Sync, exchange_get});
  table.add({"exchange_forget", Main, Serial, exchange_forget});
  // The plain handler's place stays null, and the coroutine goes into the place after it.
  table.add({"exchange_pick", Main, Task, nullptr, exchange_pick});
  table.add({"exchange_list", Main, Task, exchange_list});
  table.add({"exchange_read", Main, Task, exchange_read});
  table.add({"exchange_write", Main, Task, exchange_write});
  table.add({"exchange_remove", Main, Task, exchange_remove});
  table.add({"print_pdf", Main, Task, print_pdf});
  table.add({"capture_view", Main, Task, capture_view});
}

}  // namespace quelt::files
