#pragma once
// The bridge's admission hook over the access table.
#include <memory>

#include <config/access.h>
#include <shell/admission.h>

namespace velmo::app {

// The bridge asks the access table about every call that carried the right key; the admitting
// entries travel with the request.
shell::AdmissionFn admission_hook(std::shared_ptr<const config::AccessTable> table);

}  // namespace velmo::app
