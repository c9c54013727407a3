/*
 * Runs either a sign-in action or the windowed program, chosen by the command-line flags. The
 * windowed path gathers the start values and the context, then packs them into ShellOptions. The
 * shell calls back through those options: setup_app builds the main window, and dispatch_command
 * receives the pages' calls.
 */
#include "app/program.h"

#include <optional>
#include <string>
#include <vector>

#include <config/access.h>
#include <config/assets.h>
#include <config/context.h>
#include <facilities/facilities.h>
#include <shell/app.h>
#include <signin/cli.h>

#include "app/admission_hook.h"
#include "app/dispatcher.h"
#include "app/threads.h"
#include "app/setup.h"
#include "app/startup.h"

namespace velmo::app {

namespace {

// Builds the application context once, on a thread of its own with an 8 MiB stack.
config::AppContext build_context() {
  // Filled in place by the other thread through a reference, so that thread's body must have ended
  // before the value is moved out below.
  std::optional<config::AppContext> context;
  const velmo::Result<velmo::Unit> ran = run_on_thread_with_stack(
      CONTEXT_THREAD_STACK, CONTEXT_THREAD_NAME, [&context] { context.emplace(config::build_app_context(config::compiled_asset_table())); });
  if (!ran.ok()) shell::fatal("unable to create thread with 8MiB stack: " + ran.error());
  return std::move(*context);
}

shell::ShellOptions shell_options(const config::AppContext& context, SetupCapture capture) {
  shell::ShellOptions options;
  options.identity = {context.app_config.product_name, context.app_config.version, context.app_config.identifier};
  // Captures `assets` by value, so that later lookups don't go through the `context` reference.
  options.assets = [assets = context.assets](std::string_view path) { return config::get_embedded_asset(*assets, path); };
  if (context.default_window_icon) {
    const config::RgbaImage& icon = *context.default_window_icon;
    // The icon's pixels are copied into a vector the options own; without an icon the field keeps
    // its default.
    options.default_window_icon =
        shell::IconPixels{std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), icon.width, icon.height};
  }
  options.admit = admission_hook(context.command_access.access_table);
  options.plugins = shell::facilities::builtin_plugins();
  options.commands = [](shell::InvokeRequest request) { return dispatch_command(std::move(request)); };
  options.setup = [capture = std::move(capture)](shell::App& app) { return setup_app(app, capture); };
  return options;
}

}  // namespace

int run_program(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);

  // Before anything of the desktop shell: no environment default, no GTK.
  if (const SigninFlags flags = find_signin_flags(args); flags.any()) {
    // The state flag wins: given together with another sign-in flag, it prints the state and signs
    // nobody out.
    return signin::run_signin_action(flags.state ? signin::SigninAction::PrintState : signin::SigninAction::SignOut);
  }

  // Comes before the context thread and the shell start, so that both run with these defaults in
  // place.
  set_webview_environment_defaults();
  SetupCapture capture{window_title_for_locale(), choose_start_address(args)};
  const config::AppContext context = build_context();
  std::unique_ptr<shell::App> app = shell::App::build(shell_options(context, std::move(capture)));
  // No return value follows because run() doesn't come back; `context` therefore stays alive as
  // long as the shell runs.
  app->run();
}

}  // namespace velmo::app
