/*
 * Translates the framework's query into a table lookup and hands that check to the framework as a
 * callback.
 */
#include "manifest/framework_access.hpp"

#include "base/app_identity.hpp"

namespace quelt::manifest {

bool access_admits(const AccessTable &table, const framework::AccessQuery &query) {
  CallerContext caller;
  // An origin that belongs to no page class makes the caller remote. The URL stays empty for local
  // callers, since grants are then compared by the local flag alone.
  caller.local = own_page_class(query.frame_origin).has_value();
  if (!caller.local) caller.url = query.frame_origin;
  return table.admits(query.command, query.window_label, query.webview_label, caller);
}

framework::ApplicationContext framework_context(std::shared_ptr<const ApplicationContext> context) {
  framework::ApplicationContext out;
  out.identifier = context->manifest.identifier;
  out.product_name = context->manifest.product_name;
  out.version = context->manifest.version;
  out.default_window_icon = context->default_window_icon;
  out.access = [context](const framework::AccessQuery &query) {
    return access_admits(context->access, query);
  };
  return out;
}

}  // namespace quelt::manifest
