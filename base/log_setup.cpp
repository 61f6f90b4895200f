/*
 * Chooses the logger's filter, output and colour from environment values and installs it. The
 * output comes before the colour, because the automatic style asks whether the chosen descriptor
 * is a terminal.
 */
#include "base/log_setup.hpp"

#include <unistd.h>

#include <string>

#include "base/log.hpp"

namespace quelt::log {

ColourChoice parse_colour_choice(std::optional<std::string_view> value) {
  // An unset variable compares unequal to both words and so ends as Auto; the match is
  // case-sensitive.
  if (value == "always") return ColourChoice::Always;
  if (value == "never") return ColourChoice::Never;
  return ColourChoice::Auto;
}

Installed install_from(const EnvLookup &env) {
  auto spec = env(kFilterVariable);
  LogFilter filter = spec ? parse_log_filter(*spec) : default_log_filter();
  // Copied now because the filter is moved into install before the warnings are written.
  std::vector<std::string> invalid = filter.invalid;
  ColourChoice style = parse_colour_choice(env(kStyleVariable));

  Installed installed;
  int fd = STDERR_FILENO;
  // Stays false for standard error, so that replacing the logger's output does not close it.
  bool owned = false;
  if (auto folder = log_folder(env)) {
    if (auto file = open_log_file(*folder)) {
      fd = *file;
      owned = true;
      installed.file = *folder / kLogFileName;
    }
  }
  installed.colour =
      style == ColourChoice::Always || (style == ColourChoice::Auto && ::isatty(fd) == 1);
  install(std::move(filter), fd, installed.colour, owned);

  for (const auto &item : invalid) {
    std::string line = "warning: invalid logging spec '" + item + "', ignoring it\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
  }
  return installed;
}

void install_from_environment() {
  (void)install_from(process_environment());
}

}  // namespace quelt::log
