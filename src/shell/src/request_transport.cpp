// The request transport: calls carried as POST requests on the shell's IPC scheme, the one
// transport that carries raw bytes. The key is compared before the body is read; only a request
// whose Origin is the origin of the window's committed document is answered, since the scheme
// tells which web view asked but not which frame; bodies are bounded before any handler runs.
#include <libsoup/soup.h>

#include <cstring>

#include "page_data.h"
#include "transport.h"
#include "webkit_compat.h"
#include "wire.h"

namespace velmo::shell {

namespace {

// How much of the body is read at a time.
constexpr gsize BODY_CHUNK = 256 * 1024;

void respond_error(WebKitURISchemeRequest* request, unsigned status, std::string_view text,
                   const std::string& allow_origin) {
  compat::respond(request, status, "application/json", script_json(std::string(text)), allow_origin);
}

struct PendingPost {
  App::Impl* impl;
  std::shared_ptr<compat::SchemeRequest> request;
  std::string command;
  std::string origin;
  std::string content_type;
  std::string key;
  std::string document;  // the committed document's address when the request came
  detail::GRef<GInputStream> body;  // read in chunks up to MAX_CALL_BYTES
  std::vector<std::uint8_t> received;
};

// A request without the key is dropped unanswered, but the engine keeps its address, headers and
// body in this process for as long as it is pending. So only a small request stays pending (its
// address and headers, and its body, each within DROPPED_BODY_LIMIT bytes), and only the latest
// DROPPED_REQUESTS_KEPT of them; a larger one, or the oldest past that number, ends with a load
// error instead (still no answer text), so no page without the key can pin memory here.
constexpr gsize DROPPED_BODY_LIMIT = 64 * 1024;
constexpr std::size_t DROPPED_REQUESTS_KEPT = 256;

void end_unanswered(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the request was dropped");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void keep_pending(App::Impl& impl, std::shared_ptr<compat::SchemeRequest> request) {
  auto& kept = impl.dropped_requests;
  if (kept.size() >= DROPPED_REQUESTS_KEPT) {
    end_unanswered(kept.front()->get());
    kept.pop_front();
  }
  kept.push_back(std::move(request));
}

// The body of a dropped request, read and let go (never kept) until its end or past the limit.
struct DroppedPost {
  App::Impl* impl;
  std::shared_ptr<compat::SchemeRequest> request;
  detail::GRef<GInputStream> body;
  gsize seen = 0;
};

void skip_dropped_body(std::unique_ptr<DroppedPost> dropped);

void on_dropped_skip(GObject* source, GAsyncResult* result, gpointer user) {
  std::unique_ptr<DroppedPost> dropped(static_cast<DroppedPost*>(user));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  g_clear_error(&error);
  if (chunk == nullptr) return end_unanswered(dropped->request->get());
  const gsize size = g_bytes_get_size(chunk);
  g_bytes_unref(chunk);
  if (size == 0) return keep_pending(*dropped->impl, std::move(dropped->request));
  dropped->seen += size;
  if (dropped->seen > DROPPED_BODY_LIMIT) return end_unanswered(dropped->request->get());
  skip_dropped_body(std::move(dropped));
}

void skip_dropped_body(std::unique_ptr<DroppedPost> dropped) {
  GInputStream* body = dropped->body.get();
  const gsize wanted = DROPPED_BODY_LIMIT + 1 - dropped->seen;
  g_input_stream_read_bytes_async(body, wanted, G_PRIORITY_DEFAULT, nullptr, on_dropped_skip, dropped.release());
}

gsize head_size(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  gsize size = uri != nullptr ? std::strlen(uri) : 0;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer total) {
          *static_cast<gsize*>(total) += std::strlen(name) + std::strlen(value);
        },
        &size);
  }
  return size;
}

void drop_request(App::Impl& impl, WebKitURISchemeRequest* request) {
  if (head_size(request) > DROPPED_BODY_LIMIT) return end_unanswered(request);
  auto held = std::make_shared<compat::SchemeRequest>(request);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return keep_pending(impl, std::move(held));
  auto dropped = std::make_unique<DroppedPost>();
  dropped->impl = &impl;
  dropped->request = std::move(held);
  dropped->body = detail::GRef<GInputStream>::adopt(body);
  skip_dropped_body(std::move(dropped));
}

void read_body_chunk(std::unique_ptr<PendingPost> post);
void route_post(PendingPost& post, std::vector<std::uint8_t> body);

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer user) {
  std::unique_ptr<PendingPost> post(static_cast<PendingPost*>(user));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (chunk == nullptr) {
    respond_error(post->request->get(), 400,
                  std::string("the request body could not be read: ") + (error != nullptr ? error->message : ""),
                  post->origin);
    g_clear_error(&error);
    return;
  }
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    g_bytes_unref(chunk);
    route_post(*post, std::move(post->received));
    return;
  }
  if (post->received.size() + size > detail::MAX_CALL_BYTES) {
    g_bytes_unref(chunk);
    respond_error(post->request->get(), 413, detail::BODY_TOO_LARGE, post->origin);
    return;
  }
  post->received.insert(post->received.end(), data, data + size);
  g_bytes_unref(chunk);
  read_body_chunk(std::move(post));
}

void read_body_chunk(std::unique_ptr<PendingPost> post) {
  GInputStream* body = post->body.get();
  g_input_stream_read_bytes_async(body, BODY_CHUNK, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, post.release());
}

void route_post(PendingPost& post, std::vector<std::uint8_t> body) {
  App::Impl& impl = *post.impl;
  WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(post.request->get());
  WindowRecord* record = webview != nullptr ? record_of_webview(impl, webview) : nullptr;
  if (record == nullptr) {
    respond_error(post.request->get(), 400, "the request does not come from a window of this app", post.origin);
    return;
  }

  detail::IncomingCall incoming;
  incoming.command = post.command;
  if (post.content_type == "application/json") {
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    auto parsed = detail::read_page_json(text);
    if (!parsed.ok()) {
      respond_error(post.request->get(), 400, parsed.error(), post.origin);
      return;
    }
    incoming.args = std::move(parsed.value());
  } else {
    incoming.args = std::move(body);
  }
  incoming.key = post.key;
  incoming.origin = detail::classify_address(post.origin, impl.served_schemes);
  incoming.document_address = post.document;
  incoming.webview_label = record->label;
  incoming.app = impl.self;

  auto request = post.request;
  App::Impl* owner = &impl;
  Resolver resolver([request, origin = post.origin, owner](velmo::Result<nlohmann::json> answer) {
    answer_on_main(*owner, [request, origin, answer = std::move(answer)] {
      if (answer.ok()) {
        compat::respond(request->get(), 200, "application/json",
                        answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), origin);
      } else {
        respond_error(request->get(), 400, answer.error(), origin);
      }
    });
  });
  (void)detail::route_ipc_call(std::move(incoming), resolver, impl.invoke_key, route_targets(impl));
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = method_text != nullptr ? method_text : "";
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // Answers go back to the calling origin only.
  const std::string allow_origin =
      origin_header != nullptr && g_utf8_validate(origin_header, -1, nullptr) ? origin_header : "";

  if (method == "OPTIONS") {
    compat::respond(request, 204, "text/plain", "", allow_origin);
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

  // The key comes in a header: a call without the right one is dropped before its body is
  // looked at, and none of its body is ever kept (drop_request).
  const char* key = headers != nullptr ? soup_message_headers_get_one(headers, wire::KEY_HEADER) : nullptr;
  if (!detail::keys_equal(key != nullptr ? key : "", impl.invoke_key)) {
    detail::report_key_mismatch();
    drop_request(impl, request);
    return;
  }

  // Only the window's committed document may call: a frame of another origin is refused even
  // with the key, and its own origin never reads the answer.
  WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(request);
  const std::optional<std::string> document = webview != nullptr ? document_address(webview) : std::nullopt;
  if (!document || !detail::same_origin(origin.value(), *document)) {
    respond_error(request, 403, detail::NOT_THE_DOCUMENT, "");
    return;
  }

  // The command is the path without its leading "/", percent-decoded.
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command = path != nullptr ? path : "";
  if (!command.empty() && command.front() == '/') command.erase(0, 1);
  char* decoded = g_uri_unescape_string(command.c_str(), nullptr);
  if (decoded == nullptr) {
    respond_error(request, 400, "the command name is not valid", allow_origin);
    return;
  }
  command = decoded;
  g_free(decoded);

  auto post = std::make_unique<PendingPost>();
  post->impl = &impl;
  post->request = std::make_shared<compat::SchemeRequest>(request);
  post->command = std::move(command);
  post->origin = allow_origin;
  const char* content_type = soup_message_headers_get_content_type(headers, nullptr);
  post->content_type = content_type != nullptr ? content_type : "";
  post->key = key;
  post->document = *document;

  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) {
    route_post(*post, {});
    return;
  }
  post->body = detail::GRef<GInputStream>::adopt(body);
  read_body_chunk(std::move(post));
}

}  // namespace

void App::Impl::keep_dropped(std::shared_ptr<void> call) {
  constexpr std::size_t DROPPED_CALLS_KEPT = 256;
  if (dropped_calls.size() >= DROPPED_CALLS_KEPT) dropped_calls.erase(dropped_calls.begin());
  dropped_calls.push_back(std::move(call));
}

void App::Impl::install_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (const auto& scheme : served_schemes) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  webkit_web_context_register_uri_scheme(web_context, std::string(IPC_SCHEME).c_str(), on_ipc_request, this, nullptr);
  install_app_scheme();
}

WindowRecord* record_of_webview(App::Impl& impl, WebKitWebView* webview) {
  std::lock_guard guard(impl.windows_lock);
  for (auto& [label, record] : impl.windows) {
    if (record->webview == webview) return record.get();
  }
  return nullptr;
}

detail::RouteTargets route_targets(App::Impl& impl) {
  detail::RouteTargets targets;
  targets.admit = &impl.options.admit;
  targets.commands = &impl.options.commands;
  targets.find_plugin = [&impl](std::string_view name) -> Plugin* {
    const auto it = impl.plugins.find(name);
    return it == impl.plugins.end() ? nullptr : it->second.get();
  };
  return targets;
}

}  // namespace velmo::shell
