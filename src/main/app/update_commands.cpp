#include "app/update_commands.h"

#include <exception>
#include <memory>
#include <string>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "app/threads.h"
#include "app/update_slot.h"
#include "app/updater.h"

namespace velmo::app {

namespace {

using shell::InvokeRequest;

constexpr const char* NOT_OWN_PAGE = "update: not the application's own page";

ArgReader args_of(const InvokeRequest& request) {
  return ArgReader(request.command(), request.args_object(), request.has_bytes_payload());
}

// The app's update slot, registered by the setup hook.
velmo::Result<std::shared_ptr<UpdateSlot>> slot_of(const InvokeRequest& request) {
  if (request.app() == nullptr) return velmo::Err{std::string("no app to hold the update slot")};
  return request.app()->state<UpdateSlot>();
}

// Runs one command's body. A failure thrown inside it (the allocator's, the path library's) is
// answered as an error, so that the call is still answered once and the program goes on; one
// thrown while the slot was locked has left the slot poisoned.
template <typename T, typename Body>
velmo::Result<T> guarded(Body body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return velmo::Err{std::string("update: ") + error.what()};
  }
}

}  // namespace

velmo::Result<velmo::Unit> emit_update_progress(shell::App& app, const UpdateProgress& progress) {
  app.emit_ordered(UPDATE_PROGRESS_EVENT, update_progress_payload(progress));
  return velmo::Unit{};
}

void update_begin(const InvokeRequest& request) {
  if (!caller_is_trusted(request)) return request.reject(NOT_OWN_PAGE);
  const velmo::Result<std::shared_ptr<UpdateSlot>> slot = slot_of(request);
  if (!slot.ok()) return request.reject(slot.error());
  const velmo::Result<std::filesystem::path> file = guarded<std::filesystem::path>(
      [&] { return begin_update(*slot.value(), args_of(request), update_directory(process_environment())); });
  if (!file.ok()) return request.reject(file.error());
  request.resolve(text_with_replacements(file->native()));
}

void update_chunk(const InvokeRequest& request) {
  if (!caller_is_trusted(request)) return request.reject(NOT_OWN_PAGE);
  const velmo::Result<std::shared_ptr<UpdateSlot>> slot = slot_of(request);
  if (!slot.ok()) return request.reject(slot.error());
  const velmo::Result<UpdateProgress> progress =
      guarded<UpdateProgress>([&] { return append_update_chunk(*slot.value(), args_of(request)); });
  if (!progress.ok()) return request.reject(progress.error());
  // The slot's lock is released by now; a failure to send is ignored.
  (void)emit_update_progress(*request.app(), progress.value());
  request.resolve(progress->received);
}

void update_install(const InvokeRequest& request) {
  if (!caller_is_trusted(request)) return request.reject(NOT_OWN_PAGE);
  const velmo::Result<std::shared_ptr<UpdateSlot>> slot = slot_of(request);
  if (!slot.ok()) return request.reject(slot.error());
  const velmo::Result<std::filesystem::path> started =
      guarded<std::filesystem::path>([&] { return start_update_installer(*slot.value()); });
  if (!started.ok()) return request.reject(started.error());
  // The exit thread holds the app's handle; the app lives until the process ends.
  shell::App* app = request.app();
  const velmo::Result<velmo::Unit> thread =
      spawn_detached_thread([app] { exit_after_installer_start([app](int code) { app->exit(code); }); });
  if (!thread.ok()) shell::fatal("failed to spawn thread: " + thread.error());
  request.resolve(text_with_replacements(started->native()));
}

}  // namespace velmo::app
