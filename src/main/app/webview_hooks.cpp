#include "app/webview_hooks.h"

#include <webkit2/webkit2.h>

#include <shell/document.h>

#include "app/commands.h"

namespace velmo::app {

void enable_webrtc_and_media(WebKitWebView* webview) {
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  if (settings == nullptr) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

namespace {

using AllowedHost = std::optional<std::string>;

PermissionKind kind_of(WebKitPermissionRequest* request) {
  const GType type = G_OBJECT_TYPE(request);
  if (g_type_is_a(type, webkit_geolocation_permission_request_get_type())) return PermissionKind::Geolocation;
  if (g_type_is_a(type, webkit_user_media_permission_request_get_type())) return PermissionKind::UserMedia;
  return PermissionKind::Other;
}

gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer data) {
  const AllowedHost& allowed = *static_cast<const AllowedHost*>(data);
  // The committed document's address, as calls are judged: during a navigation the web view's
  // own address already names the target, while the asking document is still the old one.
  const std::optional<std::string> document = velmo::shell::document_address(webview);
  std::optional<std::string_view> current;
  if (document) current = *document;
  if (decide_permission(allowed, current, kind_of(request)) == PermissionAnswer::Allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  // Handled here: neither another handler nor the web view's default sees the request.
  return TRUE;
}

void free_allowed_host(gpointer data, GClosure*) { delete static_cast<AllowedHost*>(data); }

}  // namespace

void install_permission_policy(std::optional<std::string> allowed_host, WebKitWebView* webview) {
  // The connection owns its copy of the host and frees it when it is disconnected.
  velmo::shell::follow_document_address(webview);
  auto* data = new AllowedHost(std::move(allowed_host));
  g_signal_connect_data(webview, "permission-request", G_CALLBACK(on_permission_request), data,
                        free_allowed_host, GConnectFlags{});
}

}  // namespace velmo::app
