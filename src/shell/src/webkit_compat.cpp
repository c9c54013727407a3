#include "webkit_compat.h"

#include <libsoup/soup.h>

#include "wire.h"

namespace velmo::shell::compat {

void add_top_frame_script(WebKitUserContentManager* content, const std::string& source, std::string_view world) {
  WebKitUserScript* script =
      world.empty()
          ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, std::string(world).c_str(),
                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void register_world_handler(WebKitUserContentManager* content, std::string_view name, std::string_view world,
                            GCallback on_message, gpointer data) {
  const std::string handler(name);
  // Privileged: the handler answers page calls. It exists in the shell's world only, so that no
  // page script and no frame can post to it.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         std::string(world).c_str());
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), on_message, data);
}

std::optional<MemberText> text_member(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::optional<MemberText> out;
  if (member != nullptr && jsc_value_is_string(member)) {
    if (GBytes* bytes = jsc_value_to_string_as_bytes(member)) out.emplace(bytes);
  }
  if (member != nullptr) g_object_unref(member);
  return out;
}

std::string_view MemberText::view() const {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_, &size));
  return data != nullptr ? std::string_view(data, size) : std::string_view();
}

std::optional<std::string> string_member(JSCValue* object, const char* name) {
  std::optional<MemberText> text = text_member(object, name);
  if (!text) return std::nullopt;
  return std::string(text->view());
}

MessageReply::MessageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

MessageReply::~MessageReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void MessageReply::return_text(const std::string& text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
}

void MessageReply::return_error(const std::string& text) {
  webkit_script_message_reply_return_error_message(reply_, text.c_str());
}

SchemeRequest::SchemeRequest(WebKitURISchemeRequest* request)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

SchemeRequest::~SchemeRequest() { g_object_unref(request_); }

void respond(WebKitURISchemeRequest* request, unsigned status, std::string_view content_type, std::string body,
             const std::string& allow_origin) {
  auto* text = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!allow_origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                              (std::string("Content-Type, ") + wire::KEY_HEADER).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace velmo::shell::compat
