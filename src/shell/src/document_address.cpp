/*
 * Remembers which document each followed web view has committed, as a record attached to the view
 * itself. follow_document_address must run first, since it connects the two handlers that write
 * the address. document_address only reads it, giving nullopt while none is stored.
 */
#include <webkit2/webkit2.h>

#include <shell/document.h>

#include "routing.h"

namespace velmo::shell {

namespace {

constexpr const char* FOLLOWED = "velmo-document-address";

// Owned by the web view (its object data); the two handlers below are gone before it is freed.
struct Followed {
  std::string address;  // empty before the first commit
};

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(webview);
  static_cast<Followed*>(data)->address = uri != nullptr ? uri : "";
}

// The uri property can change before a load commits, so a change of origin is left to
// on_load_changed; a same-origin change, such as one by history.pushState, is taken at once.
void on_uri_changed(WebKitWebView* webview, GParamSpec*, gpointer data) {
  auto* followed = static_cast<Followed*>(data);
  const char* uri = webkit_web_view_get_uri(webview);
  if (uri != nullptr && detail::same_origin(uri, followed->address)) followed->address = uri;
}

}  // namespace

void follow_document_address(WebKitWebView* webview) {
  // A second call would replace the record and free the one the first handlers still point to.
  if (g_object_get_data(G_OBJECT(webview), FOLLOWED) != nullptr) return;
  auto* followed = new Followed();
  g_object_set_data_full(G_OBJECT(webview), FOLLOWED, followed,
                         [](gpointer data) { delete static_cast<Followed*>(data); });
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), followed);
  g_signal_connect(webview, "notify::uri", G_CALLBACK(on_uri_changed), followed);
}

std::optional<std::string> document_address(WebKitWebView* webview) {
  const auto* followed = static_cast<const Followed*>(g_object_get_data(G_OBJECT(webview), FOLLOWED));
  if (followed == nullptr || followed->address.empty()) return std::nullopt;
  return followed->address;
}

}  // namespace velmo::shell
