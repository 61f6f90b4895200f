#include "app/dispatcher.hpp"

namespace quelt::app {

bool dispatch_command(const framework::InvokeCall &) {
  return false;
}

}  // namespace quelt::app
