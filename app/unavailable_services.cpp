#include "app/unavailable_services.hpp"

#include "base/log.hpp"

namespace quelt::app {

void open_agent_settings_window(const framework::Application &) {
  QLOG_WARN("quelt_desktop_lib", "{}", not_available_text(kAgentArea));
}

void relabel_agent_windows(const framework::Application &) {}

}  // namespace quelt::app
