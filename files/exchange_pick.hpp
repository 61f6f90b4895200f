// The body of exchange_pick: shows the folder picker and stores the chosen folder for the
// identity.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "files/exchange_folders.hpp"
#include "files/folder_picker.hpp"
#include "files/records.hpp"

namespace quelt::files {

// "invalid identity id" before any picker is shown. Waits for the picker's answer without
// holding a thread or a lock; nothing when the user cancelled, "channel closed" when the picker
// ended without an answer. The chosen folder is stored in its real form; a folder whose real
// path is not UTF-8 cannot be written into the registry file and is refused.
asio::awaitable<Result<std::optional<ExchangeFolderInfo>>> pick_exchange_folder(
    ExchangeFolders &folders, std::string identity_id, FolderPicker picker);

}  // namespace quelt::files
