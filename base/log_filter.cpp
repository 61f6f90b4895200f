/*
 * Turns a directive text into a filter and answers which log records pass it. parse_log_filter
 * splits the text at commas and hands each readable item to insert_directive, which keeps the list
 * sorted by target length. LogFilter::admits relies on that order: it walks the list backwards and
 * lets the first matching directive decide.
 */
#include "base/log_filter.hpp"

#include <algorithm>
#include <cctype>

namespace quelt::log {

namespace {

// The casts matter: std::isspace is undefined for the negative values that a signed char can hold.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Only `a` is folded, so `b` must already be lower case, as the names in parse_level are.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

void insert_directive(LogFilter &filter, FilterDirective directive) {
  auto &list = filter.directives;
  auto same = std::find_if(list.begin(), list.end(),
                           [&](const FilterDirective &d) { return d.target == directive.target; });
  if (same != list.end()) {
    same->level = directive.level;
    return;
  }
  // Goes behind the directives of equal length. Their order is free, since two different targets
  // of one length cannot both be prefixes of the same record target.
  auto at = std::upper_bound(
      list.begin(), list.end(), directive.target.size(),
      [](size_t size, const FilterDirective &d) { return size < d.target.size(); });
  list.insert(at, std::move(directive));
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> names[] = {
      {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto &[name, level] : names) {
    if (equals_ignoring_case(text, name)) return level;
  }
  return std::nullopt;
}

// For the prefix "a::b", the target "a::bc" leaves "c", which does not start with "::", so it does
// not match.
bool target_matches(std::string_view prefix, std::string_view target) {
  if (prefix.empty()) return true;
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

LogFilter parse_log_filter(std::string_view spec) {
  LogFilter filter;
  size_t start = 0;
  while (start <= spec.size()) {
    size_t comma = spec.find(',', start);
    // The last item runs to the end of the text; `start` then becomes size + 1, which ends the
    // loop.
    if (comma == std::string_view::npos) comma = spec.size();
    std::string_view item = trim(spec.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;

    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        insert_directive(filter, {"", *level});
      } else {
        // A bare word that is no level counts as a target, so a misspelt level lands here and not
        // in `invalid`.
        insert_directive(filter, {std::string(item), Level::Trace});
      }
      continue;
    }
    std::string_view target = trim(item.substr(0, eq));
    std::string_view level_text = trim(item.substr(eq + 1));
    // "target=" admits every level for the target, like a bare target.
    auto level = level_text.empty() ? std::optional<Level>(Level::Trace) : parse_level(level_text);
    if (level_text.find('=') != std::string_view::npos || !level) {
      filter.invalid.emplace_back(item);
      continue;
    }
    insert_directive(filter, {std::string(target), *level});
  }
  if (filter.directives.empty()) insert_directive(filter, {"", Level::Error});
  return filter;
}

LogFilter default_log_filter() {
  LogFilter filter;
  filter.directives.push_back({"", Level::Info});
  return filter;
}

bool LogFilter::admits(Level level, std::string_view target) const {
  // Level comparisons here need Off lowest and Trace highest; without this test an Off record
  // would pass every matching directive.
  if (level == Level::Off) return false;
  for (auto it = directives.rbegin(); it != directives.rend(); ++it) {
    if (target_matches(it->target, target)) return level <= it->level;
  }
  return false;
}

Level LogFilter::max_level() const {
  Level most = Level::Off;
  for (const auto &d : directives) most = std::max(most, d.level);
  return most;
}

}  // namespace quelt::log
