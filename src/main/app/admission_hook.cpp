#include "app/admission_hook.h"

#include <optional>
#include <vector>

namespace velmo::app {

shell::AdmissionFn admission_hook(std::shared_ptr<const config::AccessTable> table) {
  return [table = std::move(table)](const shell::AdmissionQuery& query) -> std::optional<shell::AdmittingEntries> {
    const bool is_local = query.origin.context == shell::CallContext::Local;
    const weburl::Url* remote = query.origin.remote ? &*query.origin.remote : nullptr;
    std::optional<std::vector<config::AccessRule>> rules =
        config::admit(*table, query.command, is_local, remote, query.window_label, query.webview_label);
    if (!rules) return std::nullopt;
    return shell::AdmittingEntries(std::make_shared<const std::vector<config::AccessRule>>(std::move(*rules)));
  };
}

}  // namespace velmo::app
