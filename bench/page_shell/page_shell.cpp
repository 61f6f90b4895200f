/*
 * Starts the shell in a throwaway folder, hands its backend to a callback and turns what scripts
 * give there into a Result; run_in_page needs that backend, so it is called from inside the
 * callback of run_shell_page.
 */
#include "bench/page_shell/page_shell.hpp"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "tests/app/e2e/shell_run.hpp"

namespace quelt::bench {

using framework::chromium::ChromiumBackend;

int run_shell_page(const std::function<void(ChromiumBackend &)> &drive,
                   const std::filesystem::path &parent) {
  std::string folder =
      ((parent.empty() ? std::filesystem::temp_directory_path() : parent) / "shell-XXXXXX")
          .string();
  // mkdtemp writes the unique name over the X characters, so it needs the string's own writable
  // buffer.
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const std::filesystem::path root(folder);
  bool page = false;
  int code = app::e2e::run_shell_on_chromium(
      root, "warn", [&](framework::Application &, ChromiumBackend &backend) {
        page = app::e2e::shell_page_ready(backend);
        if (page) drive(backend);
      });
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  if (!page) std::fprintf(stderr, "the shell's page did not come\n");
  return page ? code : 1;
}

Result<nlohmann::json> run_in_page(ChromiumBackend &backend, const std::string &body,
                                   std::chrono::milliseconds limit) {
  auto result = app::e2e::evaluate_scenario(backend, body, limit);
  if (!result) return std::move(result).take_error();
  // A script's exception arrives inside a successful result, so it is told apart here by its key.
  if (result->contains("thrown")) return make_error((*result)["thrown"].get<std::string>());
  return (*result)["value"];
}

}  // namespace quelt::bench
