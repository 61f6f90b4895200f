// The application context: fixed facts about the program that the framework takes when it
// runs (identity and the access check of page calls).
#pragma once

#include <string>

#include "framework/access.hpp"

namespace quelt::framework {

struct ApplicationContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  // Decides which page may call which command. Without one every page call is refused.
  AccessCheck access;
};

}  // namespace quelt::framework
