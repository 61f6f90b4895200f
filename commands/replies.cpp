/*
 * Words the refusal for an area that is not available, as plain text or as an Error.
 */
#include "commands/replies.hpp"

#include <fmt/format.h>

namespace quelt::commands {

std::string not_available_text(std::string_view area) {
  return fmt::format("{}: not available in this build", area);
}

Error not_available(std::string_view area) {
  return Error{not_available_text(area)};
}

}  // namespace quelt::commands
