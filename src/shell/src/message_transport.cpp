// The message transport: calls the shell's half of the page API posts to the script message
// handler of the shell's world. Only that half, in the top frame, can post there, so a call is
// judged by the window's committed document. The key is compared before anything else of the
// message is converted; every keyed call is answered, a call that can't be read with an error.
#include "page_data.h"
#include "transport.h"
#include "webkit_compat.h"
#include "wire.h"

namespace velmo::shell {

namespace {

void console_error(WebKitWebView* webview, std::string_view text) {
  const std::string script = "console.error(" + script_json(std::string(text)) + ");";
  webkit_web_view_evaluate_javascript(webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

Resolver reply_resolver(App::Impl& impl, std::shared_ptr<compat::MessageReply> holder) {
  App::Impl* owner = &impl;
  // The answer's text is written where the answer is made (a worker, for task commands), so the
  // main thread only hands it to the engine.
  return Resolver([owner, holder = std::move(holder)](velmo::Result<nlohmann::json> answer) {
    const bool ok = answer.ok();
    std::string text = ok ? answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                          : detail::error_text_for_page(answer.error());
    answer_on_main(*owner, [holder, ok, text = std::move(text)] {
      if (ok) {
        holder->return_text(text);
      } else {
        holder->return_error(text);
      }
    });
  });
}

// The committed document's address, classified when it is new to this window.
const std::optional<CallOrigin>& judged_origin(App::Impl& impl, WindowRecord& record) {
  std::optional<std::string> address = document_address(record.webview);
  if (!address) address.emplace();
  if (record.judged_address != address) {
    record.judged_origin = detail::classify_address(*address, impl.served_schemes);
    record.judged_origin_key = detail::origin_key(*address);
    record.judged_address = std::move(address);
  }
  return record.judged_origin;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  App::Impl& impl = *record->impl;
  auto holder = main_thread_owned(impl, new compat::MessageReply(reply, jsc_value_get_context(value)));

  std::optional<std::string> key = compat::string_member(value, wire::KEY_MEMBER);
  if (!key) {
    console_error(record->webview, std::string("IPC message has no text member ") + wire::KEY_MEMBER);
    impl.keep_dropped(holder);  // kept unanswered, like a dropped call
    return TRUE;
  }
  if (!detail::keys_equal(*key, impl.invoke_key)) {
    detail::report_key_mismatch();
    impl.keep_dropped(holder);
    return TRUE;
  }

  const Resolver resolver = reply_resolver(impl, holder);
  const std::optional<compat::MemberText> text = compat::text_member(value, wire::TEXT_MEMBER);
  if (!text) {
    resolver.reject(std::string(detail::CALL_BAD_SHAPE));
    return TRUE;
  }
  auto call = detail::read_call_text(text->view());
  if (!call.ok()) {
    resolver.reject(call.error());
    return TRUE;
  }

  // Judged by the window's committed document, and only when the caller is that document: a
  // call still in flight when the window committed a document of another origin is refused.
  const std::optional<CallOrigin>& origin = judged_origin(impl, *record);
  const std::optional<std::string> caller = compat::string_member(value, wire::DOCUMENT_MEMBER);
  if (!caller || record->judged_origin_key.empty() || detail::origin_key(*caller) != record->judged_origin_key) {
    resolver.reject(std::string(detail::NOT_THE_DOCUMENT));
    return TRUE;
  }

  detail::IncomingCall incoming;
  incoming.command = std::move(call.value().command);
  incoming.args = std::move(call.value().args);
  incoming.key = std::move(*key);
  incoming.origin = origin;
  incoming.document_address = record->judged_address;
  incoming.webview_label = record->label;
  incoming.app = impl.self;
  (void)detail::route_ipc_call(std::move(incoming), resolver, impl.invoke_key, route_targets(impl));
  return TRUE;
}

}  // namespace

void App::Impl::attach_bridge(WindowRecord& record) {
  compat::add_top_frame_script(record.content.get(), page_world_script(), "");
  compat::add_top_frame_script(record.content.get(), shell_world_script(invoke_key), wire::SHELL_WORLD);
  compat::register_world_handler(record.content.get(), wire::MESSAGE_HANDLER, wire::SHELL_WORLD,
                                 G_CALLBACK(on_script_message), &record);
}

}  // namespace velmo::shell
