// The level filter of the process-wide logger, in the usual directive syntax:
// a comma-separated list of directives, each either a bare level ("warn"), which sets the level
// of every target no other directive names, a bare target ("quelt_desktop_lib::agent"), which
// admits every level for it, or "target=level". Targets match by whole path segments: the
// directive `quelt_desktop_lib::agent` covers `quelt_desktop_lib::agent::server` but not
// `quelt_desktop_lib::agents`. The directive with the longest matching target wins; a later
// directive with the same target replaces an earlier one. A filter without any valid directive
// admits errors only; one with target directives but no bare level admits nothing for targets
// that no directive covers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace quelt::log {

struct FilterDirective {
  std::string target;  // empty: every target (the default level)
  Level level = Level::Off;
};

struct LogFilter {
  // Kept sorted by target length, shortest first; at most one directive per target.
  std::vector<FilterDirective> directives;
  // Directives that could not be read, as written (for a warning at start).
  std::vector<std::string> invalid;

  // True when a record of this level and target passes.
  bool admits(Level level, std::string_view target) const;
  // The most verbose level that any directive admits.
  Level max_level() const;
};

// "error", "WARN", "Info", ... (any letter case) and "off"; none for anything else.
std::optional<Level> parse_level(std::string_view text);

LogFilter parse_log_filter(std::string_view spec);

// The filter used when the filter variable is not set: info for every target.
LogFilter default_log_filter();

// True when `target` is `prefix` or lies below it (`prefix` followed by "::").
bool target_matches(std::string_view prefix, std::string_view target);

}  // namespace quelt::log
