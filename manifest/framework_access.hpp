// The application context as the framework takes it: identity plus the call check, which
// consults the access table for every page call before the command handler.
#pragma once

#include <memory>

#include "framework/context.hpp"
#include "manifest/application_context.hpp"

namespace quelt::manifest {

// The caller is the shell's own content exactly when the calling frame's origin is the origin of
// one class of its windows (own_page_class), whichever window calls; every other caller is
// remote content, its URL the frame's origin. Which window may call which command is the
// table's window patterns; which origin each window class must call from is the window gate's.
bool access_admits(const AccessTable &table, const framework::AccessQuery &query);

// The framework's context for `context`; the call check keeps `context` alive.
framework::ApplicationContext framework_context(std::shared_ptr<const ApplicationContext> context);

}  // namespace quelt::manifest
