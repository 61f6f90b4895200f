/*
 * Assembles the options for the window that shows the web application and creates the window from
 * them. The start scripts, the navigation and new-window handlers and the devtools switch are
 * gathered into one value, which is then handed to the application. The script text is fixed when
 * the options are built, so the UI language has to be loaded before that point.
 */
#include "app/main_window.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/page_scripts/page_scripts.hpp"
#include "app/system_browser.hpp"
#include "app/system_link.hpp"
#include "app/ui_language.hpp"
#include "base/log.hpp"
#include "base/test_setting.hpp"
#include "base/url/url.hpp"

namespace quelt::app {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string main_window_prelude(UiLanguage chosen, std::optional<std::string_view> passkey_rp_id) {
  std::string prelude;
  std::string_view code = ui_language_code(chosen);
  if (!code.empty()) {
    // The code goes between the quotes unescaped, so ui_language_code must yield only characters
    // that are plain inside a JavaScript string.
    prelude += "window.__queltDesktopLanguage = \"";
    prelude += code;
    prelude += "\";\n";
  }
  if (passkey_rp_id) {
    // A JSON string is a valid JavaScript string literal.
    prelude += "window.__queltDesktopPasskeyRpId = ";
    // dump() supplies the quotes and the escaping, which is why none are written around this
    // value.
    prelude += nlohmann::json(std::string(*passkey_rp_id)).dump();
    prelude += ";\n";
  }
  return prelude;
}

std::string main_window_init_script() {
  std::optional<std::string_view> rp_id;
  if (net::native_passkeys_available()) rp_id = kPasskeyRelyingParty;
  // The globals stand before the shell script in the same text, so they are set by the time it
  // runs.
  std::string script = main_window_prelude(current_ui_language(), rp_id);
  // Test builds: how long the script waits for the web application's hosted-app serve function
  // (QUELT_TEST_HOSTED_PAGE_WAIT_MS), so that end-to-end tests see its 503 soon.
  if (auto wait = test_build_milliseconds("QUELT_TEST_HOSTED_PAGE_WAIT_MS", {}); wait.count() > 0)
    script += "window.__queltDesktopHostedWaitMs = " + std::to_string(wait.count()) + ";\n";
  script += page_scripts::native_shell_script();
  return script;
}

bool main_window_navigation_allowed(std::string_view text) {
  if (auto url = url::parse(text); url.ok()) {
    if (url->scheme == "http" && url->host && *url->host == "quelt.localhost") return true;
  }
  // This compares the raw text, so "about:blank#x" is refused.
  if (text == "about:blank") return true;
  QLOG_WARN("quelt_desktop_lib", "blocked main window navigation to {}", text);
  return false;
}

void main_window_new_window(std::string_view text, std::string_view) {
  auto url = url::parse(text);
  if (!url.ok()) return;
  // What gets opened is the serialised form that is_system_link returns, not the text the page
  // passed.
  if (auto link = is_system_link(*url)) open_in_system_browser(std::move(*link));
}

bool devtools_enabled_value(const char *value) {
  if (!value) return false;
  std::string_view text(value);
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  // " 1\n" is trimmed to "1" and gives true, while "true", "01" and an empty value give false.
  return text == "1";
}

bool devtools_enabled() {
  return devtools_enabled_value(std::getenv(kDevtoolsVariable));
}

framework::WindowOptions main_window_options() {
  framework::WindowOptions options;
  options.label = kMainWindowLabel;
  options.url = kMainWindowUrl;
  options.title = kMainWindowTitle;
  options.size = kMainWindowSize;
  options.min_size = kMainWindowMinSize;
  // The first script carries the language and passkey globals, so it stays out of child frames;
  // the other two must reach those frames as well.
  options.init_scripts = {
      {main_window_init_script(), framework::ScriptFrames::TopLevelOnly},
      {std::string(page_scripts::webrtc_removal_script()), framework::ScriptFrames::AllFrames},
      {std::string(page_scripts::tile_frame_bridge_script()), framework::ScriptFrames::AllFrames},
  };
  options.on_navigation = [](const std::string &url) {
    return main_window_navigation_allowed(url) ? framework::NavigationDecision::Allow
                                               : framework::NavigationDecision::Deny;
  };
  options.on_new_window = [](const std::string &url, const std::string &features) {
    main_window_new_window(url, features);
  };
  options.devtools = devtools_enabled();
  return options;
}

Status create_main_window(const framework::Application &app) {
  QUELT_TRY(window, app.create_window(main_window_options()));
  // A failure to open the tools is dropped on purpose: the window already exists and start-up can
  // go on without them.
  if (devtools_enabled()) (void)window.open_devtools();
  return Status();
}

}  // namespace quelt::app
