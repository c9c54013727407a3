#include "app/admission_hook.h"

#include <optional>

namespace velmo::app {

shell::AdmissionFn admission_hook(std::shared_ptr<const config::AccessTable> table) {
  return [table = std::move(table)](const shell::AdmissionQuery& query) -> std::optional<shell::AdmittingEntries> {
    const bool is_local = query.origin.context == shell::CallContext::Local;
    const weburl::Url* remote = query.origin.remote ? &*query.origin.remote : nullptr;
    const std::optional<config::AdmittedEntries> admitted =
        config::admit(*table, query.command, is_local, remote, query.window_label, query.webview_label);
    if (!admitted) return std::nullopt;
    return shell::AdmittingEntries(config::admitted_handle(table, *admitted));
  };
}

}  // namespace velmo::app
