// Telling the page of window `main` about a shell update: a guarded call of one of its hook
// functions with the version as a JSON string, evaluated without waiting for it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::shell_update {

inline constexpr std::string_view kReadyHook = "__queltDesktopShellUpdateReady";
inline constexpr std::string_view kAvailableHook = "__queltDesktopShellUpdateAvailable";

// "window.<hook> && window.<hook>(<version as a JSON string>);"
std::string page_hook_script(std::string_view hook, std::string_view version);

// Hands a script to window `main`; fails when there is none. The result is not awaited.
using MainWindowEval = std::function<Status(const std::string &script)>;

// Evaluates the hook's script through `eval`; no window and failures are ignored.
void call_page_hook(const MainWindowEval &eval, std::string_view hook, std::string_view version);

}  // namespace quelt::shell_update
