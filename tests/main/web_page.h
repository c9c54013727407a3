#pragma once
// A web view under test: pages loaded from memory under any address, scripts run in them, and
// every navigation a page asks for recorded and refused. Needs a display.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo::app::testing {

using nlohmann::json;

class Page {
 public:
  // `scripts` run in this order at document start in the top frame of every page.
  explicit Page(const std::vector<std::string>& scripts) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const std::string& source : scripts) add_script(content, source);
    // Ephemeral: nothing of the pages is kept on disk.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "is-ephemeral", TRUE, nullptr));
    g_object_unref(content);
    g_object_ref_sink(view_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  ~Page() {
    gtk_widget_destroy(window_);
    g_object_unref(view_);
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Loads `html` as the document at `address` and waits until it has finished loading.
  void load(const std::string& address, const std::string& html = "<!doctype html><title>t</title><p>page</p>") {
    current_ = address;
    finished_ = false;
    webkit_web_view_load_html(view_, html.c_str(), address.c_str());
    spin_until([this] { return finished_; }, 10000);
    ASSERT_TRUE(finished_) << "the page at " << address << " did not finish loading";
  }

  // Runs `body` as an async function in the page and answers its result as JSON.
  json run(const std::string& body) {
    // Shared with the callback, which may come after a timeout here.
    struct Wait {
      std::optional<std::string> result;
      std::string error;
    };
    auto wait = std::make_shared<Wait>();
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Wait>> held(static_cast<std::shared_ptr<Wait>*>(data));
          Wait& w = **held;
          GError* err = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
          if (value == nullptr) {
            w.error = err ? err->message : "failed";
            if (err) g_error_free(err);
            w.result = "null";
            return;
          }
          char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          w.result = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        },
        new std::shared_ptr<Wait>(wait));
    spin_until([&] { return wait->result.has_value(); }, 10000);
    EXPECT_TRUE(wait->result.has_value()) << "no answer in time to: " << body;
    EXPECT_TRUE(wait->error.empty()) << wait->error << " in: " << body;
    return wait->result ? json::parse(*wait->result) : json();
  }

  WebKitWebView* view() const { return view_; }

  // Lets the page run for `ms` milliseconds (timers, message events, the stand-in's answers).
  void settle(int ms) { spin_until([] { return false; }, ms); }

  // Navigations the page asked for (and that were refused), in order; cleared on reading. The
  // policy decision of a navigation arrives a little after the load that asked for it.
  std::vector<std::string> take_navigations() {
    settle(200);
    return std::exchange(navigations_, {});
  }

 private:
  static void add_script(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Page*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == self->current_) {
      webkit_policy_decision_use(decision);
    } else {
      self->navigations_.push_back(uri);
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Page*>(data)->finished_ = true;
  }

  template <typename Done>
  static void spin_until(Done done, int timeout_ms) {
    const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    while (!done() && g_get_monotonic_time() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
  }

  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::string current_;
  bool finished_ = false;
  std::vector<std::string> navigations_;
};

}  // namespace velmo::app::testing
