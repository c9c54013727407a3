// The main window's web-view hooks in a real web view: WebRTC and media streams turned on, and
// the permission policy answering the page's location and notification requests. (Camera and
// microphone requests never reach the policy on a machine without capture devices, so their
// kind is covered by the decision's own tests.)
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/webview_hooks.h"
#include "web_page.h"

namespace {

using nlohmann::json;
using velmo::app::testing::Page;

// The error code of a location request: 1 is a refused permission; anything else (no position
// source on a test machine, a timeout, or a position) means the permission was granted.
const char* LOCATION = R"JS(
  return await new Promise(function (resolve) {
    setTimeout(function () { resolve('no answer'); }, 2000);
    navigator.geolocation.getCurrentPosition(function () { resolve('position'); },
                                             function (e) { resolve(e.code); }, {timeout: 1500});
  });)JS";

const char* NOTIFICATIONS = "return await Notification.requestPermission();";

TEST(WebviewHooks, TurnsOnWebrtcAndMediaStreams) {
  Page page({});
  WebKitSettings* settings = webkit_web_view_get_settings(page.view());
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  velmo::app::enable_webrtc_and_media(page.view());
  EXPECT_TRUE(webkit_settings_get_enable_webrtc(settings));
  EXPECT_TRUE(webkit_settings_get_enable_media_stream(settings));
}

struct PolicyCase {
  const char* name;
  std::optional<std::string> allowed_host;
  std::string address;
  bool granted;
};

TEST(WebviewHooks, PermissionPolicyGrantsLocationOnlyOnTheAllowedHost) {
  const std::vector<PolicyCase> cases = {
      {"the allowed host", "app.velmo.ir", "https://app.velmo.ir/app/trovella", true},
      {"the allowed host on another port", "app.velmo.ir", "https://app.velmo.ir:8443/x", true},
      {"a sub-domain", "app.velmo.ir", "https://x.app.velmo.ir/", false},
      {"the bare domain", "app.velmo.ir", "https://velmo.ir/", false},
      {"another host", "app.velmo.ir", "https://example.com/", false},
      {"no allowed host", std::nullopt, "https://app.velmo.ir/app/trovella", false},
  };
  for (const PolicyCase& c : cases) {
    Page page({});
    velmo::app::enable_webrtc_and_media(page.view());
    velmo::app::install_permission_policy(c.allowed_host, page.view());
    page.load(c.address);
    const json location = page.run(LOCATION);
    if (c.granted) {
      EXPECT_NE(location, 1) << c.name;
    } else {
      EXPECT_EQ(location, 1) << c.name;
    }
    EXPECT_EQ(page.run(NOTIFICATIONS), "denied") << c.name;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: the web-view tests need an X server (run them through ctest)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
