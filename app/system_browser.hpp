// Opening a link with the system: the link opener runs on a detached thread of its own, so the
// caller (often the event-loop thread) never waits for it.
#pragma once

#include <string>

namespace quelt::app {

// Copies the link and hands it to the system's link opener on a new detached thread; returns
// at once. A failure to open is logged as a warning: "opening <url> failed: <error>". When no
// thread can be made the program ends ("failed to spawn thread").
void open_in_system_browser(std::string url);

}  // namespace quelt::app
