// Builds the two user scripts of the page API from the embedded halves: the page's half with
// the event names, and the shell's half with those, the per-run key and the transports' names.
#include <string>

#include "app_impl.h"
#include "page_data.h"
#include "wire.h"

extern const unsigned char velmo_shell_page_world_js[];
extern const std::size_t velmo_shell_page_world_js_size;
extern const unsigned char velmo_shell_shell_world_js[];
extern const std::size_t velmo_shell_shell_world_js_size;

namespace velmo::shell {

namespace {

// Searching resumes after the inserted value, so a value holding its own token is not expanded
// again: "a" to "aa" in "a-a" gives "aa-aa". The token must not be empty, or the loop would never
// end.
void replace_all(std::string& text, std::string_view token, std::string_view value) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

std::string as_literal(std::string_view text) { return script_json(std::string(text)); }

// Both halves take their names from here, so the events one sends are those the other listens for.
void fill_event_names(std::string& script) {
  replace_all(script, "__VELMO_CALL_EVENT__", as_literal(wire::CALL_EVENT));
  replace_all(script, "__VELMO_ANSWER_EVENT__", as_literal(wire::ANSWER_EVENT));
  replace_all(script, "__VELMO_HELLO_EVENT__", as_literal(wire::HELLO_EVENT));
  replace_all(script, "__VELMO_READY_EVENT__", as_literal(wire::READY_EVENT));
}

}  // namespace

// Runs in the page's own world, where page code could read it, so the invoke key must stay out of
// this half.
std::string page_world_script() {
  std::string script(reinterpret_cast<const char*>(velmo_shell_page_world_js), velmo_shell_page_world_js_size);
  fill_event_names(script);
  return script;
}

std::string shell_world_script(std::string_view invoke_key) {
  std::string script(reinterpret_cast<const char*>(velmo_shell_shell_world_js), velmo_shell_shell_world_js_size);
  fill_event_names(script);
  // Each later pass scans the whole script again, values already inserted included, so the key
  // must not contain any of the tokens replaced below.
  replace_all(script, "__VELMO_INVOKE_KEY__", as_literal(invoke_key));
  replace_all(script, "__VELMO_HANDLER_NAME__", as_literal(wire::MESSAGE_HANDLER));
  replace_all(script, "__VELMO_IPC_BASE__", as_literal(std::string(IPC_SCHEME) + "://localhost/"));
  replace_all(script, "__VELMO_KEY_HEADER__", as_literal(wire::KEY_HEADER));
  // Inserted as bare digits, 67108864 for 64 MiB, so the script gets a number; read_page_json
  // refuses longer text by the same bound.
  replace_all(script, "__VELMO_MAX_CALL__", std::to_string(detail::MAX_CALL_BYTES));
  replace_all(script, "__VELMO_CALL_TOO_LARGE__", as_literal(detail::CALL_TOO_LARGE));
  replace_all(script, "__VELMO_BODY_TOO_LARGE__", as_literal(detail::BODY_TOO_LARGE));
  return script;
}

}  // namespace velmo::shell
