// The application context as the framework takes it: identity plus the call check, which
// consults the access table for every page call before the command handler.
#pragma once

#include <memory>

#include "framework/context.hpp"
#include "manifest/application_context.hpp"

namespace quelt::manifest {

// The caller is local exactly when the calling frame's own origin is one of the shell's own
// page origins (caller_context_for); when the framework gives no frame origin, its own
// local/remote judgement stands.
bool access_admits(const AccessTable &table, const framework::AccessQuery &query);

// The framework's context for `context`; the call check keeps `context` alive.
framework::ApplicationContext framework_context(std::shared_ptr<const ApplicationContext> context);

}  // namespace quelt::manifest
