#pragma once
// The address of the document a web view has committed. WebKit's own "uri" already names a
// navigation's target while it is still provisional; a call or a permission request made by the
// old document in that gap must not be judged by the new address. So the followed address takes
// a new document's address when its load commits, and follows "uri" only within the same origin
// (fragment and history changes). Main thread only.
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace velmo::shell {

// Starts following the committed address of `webview`; calling it again changes nothing. The
// shell follows every web view it builds.
void follow_document_address(WebKitWebView* webview);

// The committed document's address; nothing before the first commit or when the web view is
// not followed.
std::optional<std::string> document_address(WebKitWebView* webview);

}  // namespace velmo::shell
