// Setting up the process-wide logger: its filter (variable QUELT_LOG, default "info"), colour
// style (variable QUELT_LOG_STYLE: "always", "never", anything else automatic: colour only
// when the output is a terminal) and output (the log file, else standard error).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_file.hpp"
#include "base/log_filter.hpp"

namespace quelt::log {

inline constexpr std::string_view kFilterVariable = "QUELT_LOG";
inline constexpr std::string_view kStyleVariable = "QUELT_LOG_STYLE";

enum class ColourChoice { Always, Never, Auto };

ColourChoice parse_colour_choice(std::optional<std::string_view> value);

// Installs the logger: records that `filter` admits are written to `fd` (with colour codes
// when `colour`). A descriptor handed over with `owned` is closed when another output replaces
// it. Safe to call while other threads log.
void install(LogFilter filter, int fd, bool colour, bool owned = false);

// What `install_from` chose.
struct Installed {
  std::optional<std::filesystem::path> file;  // the log file, none for standard error
  bool colour = false;
};

// Reads the filter, the style and the log folder through `env` and installs the logger.
Installed install_from(const EnvLookup &env);

// Called once at start by the program.
void install_from_environment();

// For tests: while alive, every record goes to memory instead of the output, through
// `filter`. The previous set-up comes back when it ends.
class LogCapture {
 public:
  explicit LogCapture(LogFilter filter = default_log_filter());
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  // The written lines so far, joined (each ends with a line feed).
  std::string text() const;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace quelt::log
