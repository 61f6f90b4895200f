/*
 * Builds the script that calls a page hook and hands it to the window's evaluator.
 */
#include "shell_update/page_hooks.hpp"

#include <nlohmann/json.hpp>

namespace quelt::shell_update {

std::string page_hook_script(std::string_view hook, std::string_view version) {
  std::string name(hook);
  // dump() adds the quotes and escapes, so a quote or backslash in the version cannot end the
  // string early.
  return "window." + name + " && window." + name + "(" +
         nlohmann::json(std::string(version)).dump() + ");";
}

void call_page_hook(const MainWindowEval &eval, std::string_view hook, std::string_view version) {
  // Calling an empty std::function would throw.
  if (!eval) return;
  (void)eval(page_hook_script(hook, version));
}

}  // namespace quelt::shell_update
