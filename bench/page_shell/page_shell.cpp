#include "bench/page_shell/page_shell.hpp"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/run.hpp"
#include "app/setup.hpp"

namespace quelt::bench {

using framework::chromium::ChromiumBackend;

int run_shell_page(const std::function<void(ChromiumBackend &)> &drive,
                   const std::filesystem::path &parent) {
  std::string folder =
      ((parent.empty() ? std::filesystem::temp_directory_path() : parent) / "shell-XXXXXX")
          .string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const std::filesystem::path root(folder);
  ::setenv("APPDATA", (root / "roaming").c_str(), 1);
  ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);  // the agent socket's folder
  ::setenv("LANGUAGE", "en_US", 1);
  ::setenv("QUELT_LOG", "warn", 1);
  auto backend = std::make_shared<ChromiumBackend>(framework::chromium::chromium_test_options());
  std::thread driver;
  bool page = false;
  int code = app::run(backend, {.setup = [&](framework::Application &app) -> Status {
                        Status ready = app::setup_app(app);
                        if (!ready.ok()) return ready;
                        driver = std::thread([&drive, &page, app, backend]() mutable {
                          for (int i = 0; i < 600 && !page; ++i) {
                            auto v =
                                backend->evaluate("main",
                                                  "typeof window.__queltIpc === 'object' && "
                                                  "typeof window.WextalNativeShell === 'object'",
                                                  std::chrono::seconds(5));
                            page = v.ok() && v->is_boolean() && v->get<bool>();
                            if (!page) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                          }
                          if (page) drive(*backend);
                          app.exit(0);
                        });
                        return Status();
                      }});
  if (driver.joinable()) driver.join();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  if (!page) std::fprintf(stderr, "the shell's page did not come\n");
  return page ? code : 1;
}

Result<nlohmann::json> run_in_page(ChromiumBackend &backend, const std::string &body,
                                   std::chrono::milliseconds limit) {
  std::string expression = "(async () => {\n" + body +
                           "\n})().then(v => JSON.stringify({value: v === undefined ? null : v}),"
                           " e => JSON.stringify({thrown: String(e && e.stack || e)}))";
  auto value = backend.evaluate("main", expression, limit);
  if (!value.ok()) return std::move(value).take_error();
  if (!value->is_string()) return make_error("not a text: " + value->dump());
  auto parsed = nlohmann::json::parse(value->get<std::string>(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return make_error(value->get<std::string>());
  if (parsed.contains("thrown")) return make_error(parsed["thrown"].get<std::string>());
  return parsed["value"];
}

}  // namespace quelt::bench
