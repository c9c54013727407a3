#pragma once
// The main window's web-view settings and web permission policy.
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace velmo::app {

// Turns WebRTC and media streams on; a web view without settings keeps its defaults.
void enable_webrtc_and_media(WebKitWebView* webview);

// Answers every permission request of the web view itself: location and camera or microphone
// only while the page is on `allowed_host`, everything else denied.
void install_permission_policy(std::optional<std::string> allowed_host, WebKitWebView* webview);

}  // namespace velmo::app
