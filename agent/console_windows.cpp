/*
 * Builds the labels, addresses and options of the agent windows, and opens, closes and retitles
 * them through the framework. A window's label is how it is found again, and for approval windows
 * it carries the session number. Opening goes through make_window, which creates the window in a
 * background task and then runs the caller's follow-up. For an approval window that follow-up ties
 * the window's end to the bridge, so a session whose window disappears gets an outcome.
 */
#include "agent/console_windows.hpp"

#include <nlohmann/json.hpp>

#include "agent/access_gate.hpp"
#include "agent/bridge.hpp"
#include "agent/console_texts.hpp"
#include "base/app_identity.hpp"
#include "base/async/runtime.hpp"
#include "base/log.hpp"

namespace quelt::agent {

namespace {

constexpr const char *kTarget = "quelt_desktop_lib::agent::ui";

// Makes the window on the blocking pool, then runs `made` with it there; a failure is logged
// with `failure` in front.
template <class Made>
void make_window(const framework::Application &app, framework::WindowOptions options,
                 const char *failure, Made made) {
  (void)app.runtime().spawn_blocking(
      [app, options = std::move(options), failure, made = std::move(made)]() mutable {
        // The task holds its own app, options and follow-up, because the caller may have returned
        // before it runs. Only `failure` is a bare pointer, so it must outlive the task, as the
        // string literals passed here do.
        auto window = app.create_window(std::move(options));
        if (!window.ok()) {
          QLOG_ERROR(kTarget, "{}: {}", failure, window.error());
          return;
        }
        made(*window);
      });
}

// Un-minimise, show, focus; errors are of no use to anybody here.
void bring_back(const framework::Window &window) {
  (void)window.unminimize();
  (void)window.show();
  (void)window.focus();
}

}  // namespace

std::string pairing_window_label(std::uint64_t session) {
  return std::string(kPairingWindowPrefix) + std::to_string(session);
}

std::string agent_page_url(std::string_view page, std::string_view query, std::string_view lang) {
  // "settings.html" with an empty query and "de" ends in "/settings.html?lang=de"; "pairing.html"
  // with "id=7" ends in "/pairing.html?id=7&lang=de". Nothing is escaped here, so callers pass
  // parts already fit for a URL.
  std::string url = std::string(kAgentOrigin) + "/" + std::string(page) + "?" + std::string(query);
  if (!query.empty()) url += "&";
  return url + "lang=" + std::string(lang);
}

std::string agent_page_url(std::string_view page, std::string_view query) {
  return agent_page_url(page, query, agent_language_code());
}

framework::WindowOptions pairing_window_options(std::uint64_t session,
                                                const ClientIdentity &client) {
  framework::WindowOptions options;
  options.label = pairing_window_label(session);
  options.url = agent_page_url("pairing.html", "id=" + std::to_string(session));
  // The separator has to be in the title: retitled_pairing_title later finds the client's name by
  // it.
  options.title =
      std::string(agent_ui_texts().approval_title) + std::string(kTitleSeparator) + client.name;
  options.size = {500, 600};
  options.centered = true;
  options.resizable = false;
  options.minimizable = false;
  options.always_on_top = true;
  return options;
}

framework::WindowOptions settings_window_options() {
  framework::WindowOptions options;
  options.label = std::string(kSettingsWindowLabel);
  options.url = agent_page_url("settings.html", "");
  options.title = std::string(agent_ui_texts().settings_title);
  options.size = {760, 720};
  options.min_size = framework::Size{560, 480};
  options.centered = true;
  return options;
}

std::optional<std::string> retitled_pairing_title(std::string_view current, int language) {
  // Cutting at the first separator keeps a name that contains one whole: "Allow agent access? – A
  // – B" becomes "Agent-Zugriff erlauben? – A – B" for language 1. This relies on no approval
  // title containing the separator itself.
  auto at = current.find(kTitleSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(agent_ui_texts(language).approval_title) + std::string(current.substr(at));
}

void open_pairing_window(const framework::Application &app, std::uint64_t session,
                         const ClientIdentity &client) {
  if (app.window(pairing_window_label(session))) return;
  // Held weakly, so an open window does not keep the bridge alive; once the bridge is gone, the
  // handler does nothing.
  std::weak_ptr<Bridge> bridge = app.state<Bridge>();
  make_window(app, pairing_window_options(session, client),
              "agent ui: opening the approval window failed",
              [bridge, session](const framework::Window &window) {
                // Closing the window before a decision counts as no answer; the bridge ignores
                // it after a decision.
                auto not_answered = [bridge, session] {
                  if (auto held = bridge.lock()) decide_approval(*held, session, kDecideUnanswered);
                };
                // Without the handler nobody would learn that the window closed, so a failure to
                // attach it reports the session as unanswered at once.
                if (!window.on_destroyed(not_answered).ok()) not_answered();
                (void)window.focus();
              });
}

void close_pairing_window(const framework::Application &app, std::uint64_t session) {
  // No window with this label means nothing to do. Closing one leads to the handler attached in
  // open_pairing_window, so a session still undecided then counts as unanswered.
  if (auto window = app.window(pairing_window_label(session))) (void)window->close();
}

void open_agent_settings_window(const framework::Application &app) {
  if (auto window = app.window(kSettingsWindowLabel)) {
    bring_back(*window);
    return;
  }
  make_window(app, settings_window_options(), "agent ui: opening settings failed",
              [](const framework::Window &) {});
}

void focus_main_window(const framework::Application &app) {
  if (auto window = app.window("main")) bring_back(*window);
}

void relabel_agent_windows(const framework::Application &app) {
  const int language = agent_language_index();
  const std::string code(agent_language_code());
  // The typeof test makes the script do nothing in a page that has no AgentUi. Dumping the code as
  // JSON supplies the quotes, giving AgentUi.setLanguage("de").
  const std::string script = "typeof AgentUi !== \"undefined\" && AgentUi.setLanguage(" +
                             nlohmann::json(code).dump() + ");";
  for (const framework::Window &window : app.windows()) {
    const std::string &label = window.label();
    // Stays empty when an approval window's title cannot be read or has no separator; that window
    // keeps its old title, but its page is still told the language.
    std::optional<std::string> title;
    if (label == kSettingsWindowLabel) {
      title = std::string(agent_ui_texts(language).settings_title);
    } else if (label.starts_with(kPairingWindowPrefix)) {
      if (auto current = window.title(); current.ok())
        title = retitled_pairing_title(*current, language);
    } else {
      // Windows with other labels, such as "main", get neither a title nor the script.
      continue;
    }
    if (title) {
      QLOG_DEBUG(kTarget, "agent ui: {} is now titled {}", label, *title);
      (void)window.set_title(*title);
    }
    (void)window.eval(script);
  }
}

}  // namespace quelt::agent
