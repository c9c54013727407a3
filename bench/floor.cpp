// The floor of the benchmarks: the least a GTK 3 + WebKitGTK 4.1 program does to show the same
// page and answer its calls. One window, one web view, one user script that gives the page the
// same `window.__VELMO_SHELL__.invoke(cmd, args)` the shell gives it, and one script message
// handler with reply that answers every call at once: null, or an error text for the one command
// named by --refuse. It reads nothing of a call but its name.
//
//   velmo_bench_floor [--refuse NAME] ADDRESS
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* HANDLER = "floor";

// Installed at document start in the top frame, like the shell's own page API.
constexpr const char* PAGE_SCRIPT = R"JS(
(function () {
  'use strict';
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.floor;
  const post = handler.postMessage.bind(handler);
  const api = Object.freeze({
    invoke: function (cmd, args) {
      return post({ cmd: cmd, args: args === undefined ? {} : args });
    },
  });
  Object.defineProperty(window, '__VELMO_SHELL__', { value: api });
})();
)JS";

std::string refused_command;

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  char* name = jsc_value_to_string(cmd);
  if (!refused_command.empty() && name != nullptr && refused_command == name) {
    const std::string text = "Command " + refused_command + " not allowed by ACL";
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  } else {
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  }
  g_free(name);
  g_object_unref(cmd);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* address = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--refuse") == 0 && i + 1 < argc) {
      refused_command = argv[++i];
    } else {
      address = argv[i];
    }
  }
  if (address == nullptr) {
    std::fputs("usage: velmo_bench_floor [--refuse NAME] ADDRESS\n", stderr);
    return 2;
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(PAGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* webview = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), webview);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Shown first, so the window maps while the web process starts.
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), address);
  gtk_main();
  return 0;
}
