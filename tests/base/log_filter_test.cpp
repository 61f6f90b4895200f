/*
 * Checks how a filter text such as `info,a=debug` decides which records pass. The text is parsed
 * into a filter, which is then asked about a level and a target; directives it can't read are
 * listed in `invalid`. The table covers the decision, the other tests the rejected items and the
 * highest level the filter can admit.
 */
#include "base/log_filter.hpp"

#include <gtest/gtest.h>

namespace quelt::log {
namespace {

struct FilterCase {
  std::string_view spec;
  Level level;
  std::string_view target;
  bool admitted;
};

// `quelt_desktop_lib::ota::fetch` matches both `quelt_desktop_lib=error` and
// `quelt_desktop_lib::ota=trace`, and the longer one admits Trace. In the row after it,
// `quelt_desktop_lib::agent` matches the shorter one alone, so Warn is refused.
TEST(LogFilter, DirectivesDecidePerTarget) {
  const FilterCase cases[] = {
      {"warn", Level::Warn, "quelt_desktop_lib", true},
      {"warn", Level::Info, "quelt_desktop_lib", false},
      {"WARN", Level::Error, "x", true},
      {"info", Level::Debug, "x", false},
      {"off", Level::Error, "x", false},
      // Target prefixes match by path segment; the longest match wins.
      {"info,quelt_desktop_lib::agent=debug", Level::Debug, "quelt_desktop_lib::agent::server",
       true},
      {"info,quelt_desktop_lib::agent=debug", Level::Debug, "quelt_desktop_lib::agent", true},
      {"info,quelt_desktop_lib::agent=debug", Level::Debug, "quelt_desktop_lib::agents", false},
      {"info,quelt_desktop_lib::agent=debug", Level::Debug, "quelt_desktop_lib", false},
      {"quelt_desktop_lib=error,quelt_desktop_lib::ota=trace", Level::Trace,
       "quelt_desktop_lib::ota::fetch", true},
      {"quelt_desktop_lib::ota=trace,quelt_desktop_lib=error", Level::Warn,
       "quelt_desktop_lib::agent", false},
      {"trace,quelt_iroh=off", Level::Error, "quelt_iroh", false},
      {"trace,quelt_iroh=off", Level::Trace, "quelt", true},
      // Without a bare level, targets that no directive names get nothing.
      {"quelt_desktop_lib::agent=debug", Level::Error, "quelt", false},
      // A bare target admits every level for it.
      {"quelt_iroh", Level::Trace, "quelt_iroh::net", true},
      {"quelt_iroh=", Level::Trace, "quelt_iroh", true},
      // The last directive for a target wins; blanks around items are ignored.
      {"debug, warn", Level::Info, "x", false},
      {" a=trace , a=error ", Level::Warn, "a", false},
      // Nothing valid: errors only.
      {"", Level::Error, "x", true},
      {"", Level::Warn, "x", false},
      {"a=loud", Level::Error, "a", true},
      {"a=loud", Level::Warn, "a", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(parse_log_filter(c.spec).admits(c.level, c.target), c.admitted)
        << "spec \"" << c.spec << "\" level " << static_cast<int>(c.level) << " target "
        << c.target;
  }
}

TEST(LogFilter, InvalidDirectivesAreSetAsideAndTheRestKept) {
  LogFilter f = parse_log_filter("info,a=loud,b=debug=x,c=debug");
  EXPECT_EQ(f.invalid, (std::vector<std::string>{"a=loud", "b=debug=x"}));
  EXPECT_TRUE(f.admits(Level::Debug, "c"));
  // The rejected `a=loud` has no effect on `a`, which falls back to the bare `info`.
  EXPECT_FALSE(f.admits(Level::Debug, "a"));
}

// The maximum is taken over the directives whatever their target: one `debug` for a single target
// raises it to Debug. An empty text gives Error and not Off, because the errors-only fallback
// applies.
TEST(LogFilter, MaxLevelIsTheMostVerboseDirective) {
  EXPECT_EQ(default_log_filter().max_level(), Level::Info);
  EXPECT_EQ(parse_log_filter("warn").max_level(), Level::Warn);
  EXPECT_EQ(parse_log_filter("warn,quelt_desktop_lib::agent=debug").max_level(), Level::Debug);
  EXPECT_EQ(parse_log_filter("off").max_level(), Level::Off);
  EXPECT_EQ(parse_log_filter("").max_level(), Level::Error);
}

}  // namespace
}  // namespace quelt::log
