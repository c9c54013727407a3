#pragma once
// The self-updater's three commands, inline on the main thread. Each first checks for the trusted
// caller; any other caller is answered "update: not the application's own page" and nothing else
// happens.
#include <shell/app.h>
#include <shell/invoke.h>

#include "app/update.h"

namespace velmo::app {

void update_begin(const shell::InvokeRequest& request);
void update_chunk(const shell::InvokeRequest& request);
// Also starts the thread that ends the program INSTALLER_EXIT_DELAY after a started installer.
void update_install(const shell::InvokeRequest& request);

// Sends "velmo://update-progress" with `progress` to every web view of the app.
velmo::Result<velmo::Unit> emit_update_progress(shell::App& app, const UpdateProgress& progress);

}  // namespace velmo::app
