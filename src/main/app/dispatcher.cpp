/*
 * Routes a page's call by its command name: find_command looks up the entry, and the switch either
 * answers inline or moves the request into a task that answers it later. The inline handlers here
 * return at the first failure with a reject, so each call gets one answer. The switch doesn't
 * check the caller; gate_show and app_ready do that themselves before they act.
 */
#include "app/dispatcher.h"

#include <optional>
#include <string>

#include <shell/app.h>
#include <signin/commands.h>

#include "app/app_instance.h"
#include "app/commands.h"
#include "app/speech_commands.h"
#include "app/update_commands.h"
#include "app/window_tasks.h"

namespace velmo::app {

using shell::InvokeRequest;

// A failed address lookup doesn't end the check: `current` stays empty and is_trusted_caller
// decides from the label and no address.
bool caller_is_trusted(const InvokeRequest& request) {
  std::optional<std::string> current;
  if (velmo::Result<std::string> url = request.current_url(); url.ok()) current = std::move(url.value());
  return is_trusted_caller(request.webview_label(), current);
}

namespace {

ArgReader args_of(const InvokeRequest& request) {
  return ArgReader(request.command(), request.args_object(), request.has_bytes_payload());
}

void gate_show(const InvokeRequest& request) {
  const shell::WindowHandle window = request.window();
  if (!caller_is_trusted(request)) return request.reject("gate: not the application's own page");
  // Only shown: the page asks for neither the focus nor a raise.
  if (velmo::Result<velmo::Unit> shown = window.show(); !shown.ok()) return request.reject(shown.error());
  request.resolve(nullptr);
}

void app_ready(const InvokeRequest& request) {
  if (!caller_is_trusted(request)) return request.reject("ready: not the application's own page");
  request.resolve(nullptr);
}

void open_app_window(const InvokeRequest& request) {
  const velmo::Result<std::string> url = args_of(request).required_text("url");
  if (!url.ok()) return request.reject(url.error());
  // The new process gets the address worked out here, not the page's raw text.
  const velmo::Result<std::string> address = app_window_address(url.value());
  if (!address.ok()) return request.reject(address.error());
  // Success means only that the process was started; nobody waits for it, so a later failure in it
  // doesn't reach the page.
  if (velmo::Result<velmo::Unit> started = start_app_instance(address.value()); !started.ok()) {
    return request.reject(started.error());
  }
  request.resolve(nullptr);
}

void speak(const InvokeRequest& request) {
  // A null answer doesn't prove that speech began: tts_speak also succeeds when speak_arguments
  // finds nothing to say.
  if (velmo::Result<velmo::Unit> spoken = tts_speak(args_of(request)); !spoken.ok()) {
    return request.reject(spoken.error());
  }
  request.resolve(nullptr);
}

}  // namespace

bool dispatch_command(InvokeRequest request) {
  const CommandEntry* entry = find_command(request.command());
  if (entry == nullptr) return false;
  // There is no default case: a CommandId added without a case here would return true with its
  // request unanswered.
  switch (entry->id) {
    case CommandId::GateOpen:
    case CommandId::GateShow: gate_show(request); break;
    case CommandId::AppReady: app_ready(request); break;
    case CommandId::OpenAppWindow: open_app_window(request); break;
    // The task owns the request from here on, so code after the switch must not touch `request`.
    case CommandId::WindowCtl: shell::spawn_request_task(WindowCtlTask{std::move(request)}); break;
    case CommandId::OpenWindow: shell::spawn_request_task(OpenWindowTask{std::move(request)}); break;
    case CommandId::UpdateBegin: update_begin(request); break;
    case CommandId::UpdateChunk: update_chunk(request); break;
    case CommandId::UpdateInstall: update_install(request); break;
    case CommandId::TtsStop:
      // tts_stop reports nothing, so the page gets null even when no speech client is installed.
      tts_stop();
      request.resolve(nullptr);
      break;
    case CommandId::TtsSpeak: speak(request); break;
    case CommandId::TtsAvailable: request.resolve(tts_available()); break;
    case CommandId::SigninState: signin::signin_state(request); break;
    case CommandId::SigninMint: shell::spawn_request_task(signin::SigninMintTask{std::move(request)}); break;
    case CommandId::SigninShare: signin::spawn_signin_share(std::move(request)); break;
    case CommandId::SigninForget: signin::spawn_signin_forget(std::move(request)); break;
    case CommandId::SigninForgetHere: signin::spawn_signin_forget_here(std::move(request)); break;
  }
  return true;
}

}  // namespace velmo::app
