// Whether the desktop has an application for links of a URL scheme, asked of `xdg-mime`.
// xdg-open hands a link whose scheme nobody handles to the web browser and still reports
// success, so callers that must tell "no application" apart ask here first.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::platform {

struct SchemeQuery {
  // The query program: a path, or a name searched on PATH.
  std::string program = "xdg-mime";
  std::chrono::milliseconds wait_limit{10000};
};

// xdg-mime; in a test build the environment variable QUELT_XDG_MIME may name another program.
SchemeQuery default_scheme_query();

// Runs "<program> query default x-scheme-handler/<scheme>": true when it names an application
// (prints a non-empty line and exits with 0), false when it names none. Nothing when the answer
// is unknown: the program cannot be started, does not end in time, or the scheme is not a
// valid scheme name.
std::optional<bool> scheme_has_handler(const SchemeQuery &query, std::string_view scheme);

}  // namespace quelt::platform
