// quelt-desktop: the program's entry. The choice of the web view backend is made here and
// nowhere else: Chromium over the DevTools pipe when the build has it, else the in-process
// backend (whose windows show nothing; the event loop runs until the program is ended).
#include <cstdio>
#include <memory>
#include <string>

#include "app/run.hpp"

#if QUELT_HAVE_CHROMIUM
#include "framework/chromium/chromium_backend.hpp"
#include "platform/folders.hpp"
#include "platform/ui_language_tag.hpp"
#else
#include "framework/fake/fake_backend.hpp"
#endif

int main() {
#if QUELT_HAVE_CHROMIUM
  // The browser profile lives in the local data folder.
  auto local = quelt::platform::app_local_data_dir();
  if (!local.ok()) {
    std::fprintf(stderr, "error while running Quelt: %s\n", local.error().c_str());
    return quelt::app::kStartupFailureExitCode;
  }
  quelt::framework::chromium::ChromiumOptions options;
  options.profile_dir = *local / "browser-profile";
  // Pages see the system language the shell computes (LANGUAGE=nn_NO gives "nb").
  options.language = std::string(quelt::platform::ui_language_code(
      quelt::platform::system_ui_language(quelt::platform::system_language_tag())));
  auto backend = std::make_shared<quelt::framework::chromium::ChromiumBackend>(options);
#else
  auto backend = std::make_shared<quelt::framework::fake::FakeBackend>();
#endif
  return quelt::app::run(backend);
}
