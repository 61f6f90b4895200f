// The folder picker as the exchange folders see it: a function that shows a picker and answers
// once, with the chosen folder or with nothing when the user cancelled. A picker that ends
// without answering drops `answer` uncalled; the pick then ends with "channel closed".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace quelt::files {

using PickedFolder = std::optional<std::filesystem::path>;
using FolderPicker = std::function<void(std::function<void(PickedFolder)> answer)>;

}  // namespace quelt::files
