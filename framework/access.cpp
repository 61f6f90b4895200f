/*
 * Builds the text that answers a page call the check refused.
 */
#include "framework/access.hpp"

namespace quelt::framework {

std::string access_refused_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by the access table";
}

}  // namespace quelt::framework
