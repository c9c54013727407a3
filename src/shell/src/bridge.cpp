// The page bridge's two transports and the local app address:
// - messages: the script message handler with reply, answered from the main loop;
// - requests: POST calls on the shell's IPC scheme, able to carry raw bytes;
// - the app scheme serving the asset lookup's pages.
// Everything a page sends is untrusted: each field is read with a checked accessor.
#include <libsoup/soup.h>

#include <cstdio>

#include "app_impl.h"
#include "routing.h"

namespace velmo::shell {

namespace {

constexpr std::size_t DROPPED_CALLS_KEPT = 256;
// The largest body the request transport takes.
constexpr std::size_t MAX_BODY_BYTES = 64u * 1024 * 1024;
constexpr const char* KEY_HEADER = "Velmo-Invoke-Key";

// One reply of the message transport, released on the main thread.
struct MessageReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Takes its own references, because the signal handler returns before the answer exists and the
  // reply and its context must last until then.
  MessageReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  MessageReply(const MessageReply&) = delete;
  MessageReply& operator=(const MessageReply&) = delete;
  ~MessageReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// Releases a shared holder on the main thread, whichever thread drops the last copy.
template <typename T>
std::shared_ptr<T> main_thread_owned(T* raw) {
  // The deleter only queues the delete on the default main loop, which g_idle_add_full allows from
  // any thread. A resolver dropped on a worker thus never unrefs WebKit or JSC objects there, and
  // the object is freed some time after the last copy goes, not at that moment.
  return std::shared_ptr<T>(raw, [](T* object) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          delete static_cast<T*>(data);
          return G_SOURCE_REMOVE;
        },
        object, nullptr);
  });
}

void console_error(WebKitWebView* webview, std::string_view text) {
  // script_json makes a quoted and escaped literal of the text, so a quote or line break in it
  // cannot end the console.error call early.
  const std::string script = "console.error(" + script_json(std::string(text)) + ");";
  webkit_web_view_evaluate_javascript(webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

WindowRecord* record_of_webview(App::Impl& impl, WebKitWebView* webview) {
  // The lock covers the walk only. The returned pointer stays usable after it because records are
  // added and removed on the main thread, where the callers run.
  std::lock_guard guard(impl.windows_lock);
  for (auto& [label, record] : impl.windows) {
    if (record->webview == webview) return record.get();
  }
  return nullptr;
}

// Lends pointers into the options and captures the Impl by reference, so the result must not
// outlive the Impl; both transports build a fresh one for each call. An unknown plugin name gives
// nullptr.
detail::RouteTargets targets_of(App::Impl& impl) {
  detail::RouteTargets targets;
  targets.admit = &impl.options.admit;
  targets.commands = &impl.options.commands;
  targets.find_plugin = [&impl](std::string_view name) -> Plugin* {
    const auto it = impl.plugins.find(name);
    return it == impl.plugins.end() ? nullptr : it->second.get();
  };
  return targets;
}

// ---- message transport ----

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  App::Impl& impl = *record->impl;

  nlohmann::json message;
  // Parsing runs with exceptions off, so bad text yields a discarded value. A value that has no
  // JSON form is put in the same state, which leaves read_message_call a single failure to report.
  if (char* text = jsc_value_to_json(value, 0)) {
    message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  } else {
    message = nlohmann::json::value_t::discarded;
  }
  auto call = detail::read_message_call(message);
  if (!call.ok()) {
    console_error(record->webview, call.error());
    // Kept unanswered, like a dropped call.
    impl.keep_dropped(main_thread_owned(new MessageReply(reply, jsc_value_get_context(value))));
    // TRUE tells WebKit that the message was handled, even though no reply has been sent; the
    // reference in MessageReply is what allows a later answer or none.
    return TRUE;
  }

  // Shared by the resolver and, on a key mismatch, by the list of dropped calls; the reply object
  // lives until the last of them lets go.
  auto holder = main_thread_owned(new MessageReply(reply, jsc_value_get_context(value)));
  App::Impl* impl_ptr = &impl;
  Resolver resolver([holder, impl_ptr](velmo::Result<nlohmann::json> answer) {
    // The answer may be produced on another thread, so the JSC and WebKit calls are posted to the
    // main loop. Copying `holder` into the inner lambda keeps the reply alive until that runs.
    impl_ptr->post([holder, answer = std::move(answer)] {
      if (answer.ok()) {
        // The replace handler turns invalid UTF-8 in a command's result into replacement
        // characters; with the default handler dump would throw inside a main loop callback.
        const std::string text = answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        JSCValue* result = jsc_value_new_from_json(holder->context, text.c_str());
        webkit_script_message_reply_return_value(holder->reply, result);
        g_object_unref(result);
      } else {
        webkit_script_message_reply_return_error_message(holder->reply,
                                                         detail::error_text_for_page(answer.error()).c_str());
      }
    });
  });

  detail::IncomingCall incoming;
  incoming.command = std::move(call.value().cmd);
  incoming.args = std::move(call.value().payload);
  incoming.key = std::move(call.value().key);
  // Origin and label come from the window's record, not from the message, so a page cannot choose
  // them through the fields it sends.
  incoming.origin = detail::classify_address(record->document_uri, impl.served_schemes);
  incoming.webview_label = record->label;
  incoming.app = impl.self;
  const auto outcome = detail::route_ipc_call(std::move(incoming), resolver, impl.invoke_key, targets_of(impl));
  if (outcome == detail::RouteOutcome::KeyMismatch) impl.keep_dropped(holder);
  return TRUE;
}

// ---- request transport ----

struct SchemeRequest {
  WebKitURISchemeRequest* request;
  explicit SchemeRequest(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  SchemeRequest(const SchemeRequest&) = delete;
  SchemeRequest& operator=(const SchemeRequest&) = delete;
  ~SchemeRequest() { g_object_unref(request); }
};

// Finishes the request, which may happen once only, so each path through the request transport
// must reach this at most one time. An empty `allow_origin` leaves out both the allowed origin and
// Vary, as the app scheme's answers do.
void respond(WebKitURISchemeRequest* request, unsigned status, std::string_view content_type, std::string body,
             const std::string& allow_origin) {
  // g_bytes_new copies the data, so `body` may go out of scope while WebKit is still reading the
  // stream.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!allow_origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                              "Content-Type, Velmo-Invoke-Key, Velmo-Callback, Velmo-Error");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only the local references are dropped here; the request holds its own on the response, and the
  // response on the stream.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void respond_error(WebKitURISchemeRequest* request, unsigned status, std::string_view text,
                   const std::string& allow_origin) {
  // The text is sent as a JSON string, quotes included, so a page can parse error bodies the same
  // way as results.
  respond(request, status, "application/json", script_json(std::string(text)), allow_origin);
}

// State of one POST while its body arrives. It travels as a raw pointer through the read
// callbacks, and whichever step ends the call deletes it exactly once.
struct PendingPost {
  App::Impl* impl;
  std::shared_ptr<SchemeRequest> request;
  std::string command;
  std::string origin;
  std::string content_type;
  std::string key;
  GInputStream* body = nullptr;  // owned; read in chunks up to MAX_BODY_BYTES
  std::vector<std::uint8_t> received;
  ~PendingPost() {
    if (body != nullptr) g_object_unref(body);
  }
};

void read_body_chunk(PendingPost* post);
void route_post(PendingPost& post, std::vector<std::uint8_t> body);

// One turn of the read loop: it either ends the call and frees `post`, or stores the chunk and
// starts the next read. `post` must not be touched after read_body_chunk, which hands it to the
// next callback.
void on_body_chunk(GObject* source, GAsyncResult* result, gpointer user) {
  auto* post = static_cast<PendingPost*>(user);
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (chunk == nullptr) {
    respond_error(post->request->request, 400,
                  std::string("the request body could not be read: ") + (error != nullptr ? error->message : ""),
                  post->origin);
    g_clear_error(&error);
    delete post;
    return;
  }
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
  // An empty chunk means the end of the stream, not a pause, so the body is complete here.
  if (size == 0) {
    g_bytes_unref(chunk);
    // Frees the state on every way out of route_post. The request outlives it when the answer
    // comes later, since the resolver holds its own shared copy.
    std::unique_ptr<PendingPost> done(post);
    route_post(*done, std::move(done->received));
    return;
  }
  // Checked before the chunk is stored, so `received` never grows past the limit. A body of
  // exactly 67108864 bytes passes; one more byte gets a 413.
  if (post->received.size() + size > MAX_BODY_BYTES) {
    g_bytes_unref(chunk);
    respond_error(post->request->request, 413, "the request body is too large", post->origin);
    delete post;
    return;
  }
  post->received.insert(post->received.end(), data, data + size);
  g_bytes_unref(chunk);
  read_body_chunk(post);
}

// Asks for at most 256 KiB; a read may return less, so nothing may rely on chunk sizes. With full
// chunks the limit is reached after 256 reads.
void read_body_chunk(PendingPost* post) {
  g_input_stream_read_bytes_async(post->body, 256 * 1024, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, post);
}

// Builds the call from the finished body and routes it like a message call. It does not free
// `post`; both callers do so after it returns.
void route_post(PendingPost& post, std::vector<std::uint8_t> body) {
  App::Impl& impl = *post.impl;
  WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(post.request->request);
  // The window is looked up only now, after the body was read, because it may have closed in the
  // meantime; the record is then gone and the call gets a 400.
  WindowRecord* record = webview != nullptr ? record_of_webview(impl, webview) : nullptr;
  if (record == nullptr) {
    respond_error(post.request->request, 400, "the request does not come from a window of this app", post.origin);
    return;
  }

  detail::IncomingCall incoming;
  incoming.command = post.command;
  // The header was read without its parameters, so "application/json; charset=utf-8" also matches.
  // An empty body with this type is not valid JSON and is refused.
  if (post.content_type == "application/json") {
    auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded()) {
      respond_error(post.request->request, 400, "the request body is not JSON", post.origin);
      return;
    }
    incoming.args = std::move(parsed);
  } else {
    // Any other type, a missing one included, passes the bytes on unparsed, which is how raw data
    // reaches a command.
    incoming.args = std::move(body);
  }
  incoming.key = post.key;
  incoming.origin = detail::classify_address(post.origin, impl.served_schemes);
  incoming.webview_label = record->label;
  incoming.app = impl.self;

  // The resolver needs its own copies of request and origin, since `post` is deleted before a late
  // answer arrives.
  auto request = post.request;
  const std::string origin = post.origin;
  App::Impl* impl_ptr = &impl;
  Resolver resolver([request, origin, impl_ptr](velmo::Result<nlohmann::json> answer) {
    impl_ptr->post([request, origin, answer = std::move(answer)] {
      if (answer.ok()) {
        respond(request->request, 200, "application/json",
                answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), origin);
      } else {
        respond_error(request->request, 400, answer.error(), origin);
      }
    });
  });
  const auto outcome = detail::route_ipc_call(std::move(incoming), resolver, impl.invoke_key, targets_of(impl));
  // Holding the request leaves the page's fetch pending, as a dropped message call leaves its
  // promise.
  if (outcome == detail::RouteOutcome::KeyMismatch) impl.keep_dropped(request);
}

// Refuses in order of cost: method, origin, command name, then key, and only then is the body
// touched. Each refusal before the key check is answered; a wrong key gets no answer.
void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  const std::string method = webkit_uri_scheme_request_get_http_method(request)
                                 ? webkit_uri_scheme_request_get_http_method(request)
                                 : "";
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const std::string allow_origin =
      origin_header != nullptr && g_utf8_validate(origin_header, -1, nullptr) ? origin_header : "";
  // Answers go back to the calling origin only.

  if (method == "OPTIONS") {
    respond(request, 204, "text/plain", "", allow_origin);
    return;
  }
  if (method != "POST") {
    respond_error(request, 405, "only POST and OPTIONS are allowed", allow_origin);
    return;
  }
  const auto origin = detail::read_origin_header(origin_header);
  if (!origin.ok()) {
    respond_error(request, 400, origin.error(), allow_origin);
    return;
  }

  // The command is the path without its leading "/", percent-decoded.
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command = path != nullptr ? path : "";
  // The slash is removed before decoding, so an encoded one stays part of the name: "/a%7Cb"
  // becomes "a|b", and "/%2Fa" becomes "/a".
  if (!command.empty() && command.front() == '/') command.erase(0, 1);
  // The result is null for a malformed escape and for an encoded zero byte, which would otherwise
  // cut the name short.
  if (char* decoded = g_uri_unescape_string(command.c_str(), nullptr)) {
    command = decoded;
    g_free(decoded);
  } else {
    respond_error(request, 400, "the command name is not valid", allow_origin);
    return;
  }

  auto* post = new PendingPost{&impl, std::make_shared<SchemeRequest>(request), std::move(command),
                               allow_origin, "", "", nullptr, {}};
  const char* content_type = soup_message_headers_get_content_type(headers, nullptr);
  post->content_type = content_type != nullptr ? content_type : "";
  const char* key = soup_message_headers_get_one(headers, KEY_HEADER);
  post->key = key != nullptr ? key : "";

  // The key comes in a header: a call without the right one is dropped before its body
  // is read, so no page without the key can make the shell buffer anything.
  if (!detail::keys_equal(post->key, impl.invoke_key)) {
    detail::report_key_mismatch();
    impl.keep_dropped(post->request);
    delete post;
    return;
  }

  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // A POST without a body is routed at once with no bytes: empty raw arguments, or a 400 if it
  // claims to be JSON.
  if (body == nullptr) {
    route_post(*post, {});
    delete post;
    return;
  }
  post->body = body;  // adopted
  // From here the read callbacks own `post`.
  read_body_chunk(post);
}

// ---- the local app address ----

std::string mime_type_of(std::string_view path) {
  // The last dot of the whole path counts, not that of the file name: "/v1.2/readme" gives
  // "2/readme", which matches nothing and is served as application/octet-stream.
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
  if (path == "/") path = "/index.html";
  std::optional<std::vector<std::uint8_t>> asset;
  if (impl.options.assets) asset = impl.options.assets(path);
  // A missing asset fails the load with a GError instead of a 404 response, so the page sees a
  // network error without a status.
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset %s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string body(asset->begin(), asset->end());
  respond(request, 200, mime_type_of(path), std::move(body), "");
}

}  // namespace

void App::Impl::keep_dropped(std::shared_ptr<void> call) {
  // Makes room before adding, so the list never exceeds 256 entries: the 257th call pushes out the
  // first. Both transports share the list, and it has no lock, so calls must come from the main
  // thread.
  if (dropped_calls.size() >= DROPPED_CALLS_KEPT) dropped_calls.erase(dropped_calls.begin());
  dropped_calls.push_back(std::move(call));
}

void App::Impl::install_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure keeps pages on these schemes from being treated as insecure content, and CORS-enabled
  // lets cross-origin requests to them go through the CORS checks instead of being refused
  // outright.
  for (const auto& scheme : served_schemes) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  webkit_web_context_register_uri_scheme(web_context, std::string(IPC_SCHEME).c_str(), on_ipc_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context, std::string(APP_SCHEME).c_str(), on_app_request, this, nullptr);
}

void App::Impl::attach_bridge(WindowRecord& record) {
  webkit_user_content_manager_register_script_message_handler_with_reply(record.content.get(), MESSAGE_HANDLER,
                                                                         nullptr);
  // The signal detail after "::" limits the callback to this handler's messages. The record's
  // address is stored as is, which holds because the windows map owns records through unique_ptr
  // and does not move them.
  g_signal_connect(record.content.get(), (std::string("script-message-with-reply-received::") + MESSAGE_HANDLER).c_str(),
                   G_CALLBACK(on_script_message), &record);
}

}  // namespace velmo::shell
