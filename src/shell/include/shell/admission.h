#pragma once
// The admission hook: the bridge asks it, for every page call that carried the right
// per-run key, whether the call may run. The shell knows nothing of the access table;
// the program supplies the check through ShellOptions::admit.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <weburl/url.h>

namespace velmo::shell {

// Where a call came from: a page the shell serves itself, or a remote page.
enum class CallContext { Local, Remote };

struct CallOrigin {
  CallContext context;
  std::optional<weburl::Url> remote;  // set when context is Remote
};

struct AdmissionQuery {
  std::string_view command;  // the full command name as the page sent it
  const CallOrigin& origin;
  std::string_view window_label;   // label of the window hosting the calling web view
  std::string_view webview_label;  // label of the calling web view (same as the window's)
};

// The entries that admitted the call; opaque to the shell, carried with the request.
using AdmittingEntries = std::shared_ptr<const void>;

// nullopt: no access, the bridge refuses "Command {} not allowed by ACL".
// An empty std::function refuses every call.
using AdmissionFn = std::function<std::optional<AdmittingEntries>(const AdmissionQuery&)>;

}  // namespace velmo::shell
