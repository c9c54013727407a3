#pragma once
// The self-updater's files and processes, without the window shell: the bodies of the three update
// commands after their caller check, and of the thread that ends the program after an install.
//
// Safety: the installer folder usually lies in /tmp, shared with every user, and the install runs
// the file found there. So before a file is created, appended to or started, the folder must be a
// real directory (not a symbolic link) of this user that neither its group nor others may write
// to; the file itself is opened without following a symbolic link.
#include <chrono>
#include <filesystem>
#include <functional>

#include "app/commands.h"
#include "app/startup.h"
#include "app/update.h"
#include "app/update_slot.h"
#include "velmo/result.h"

namespace velmo::app {

// The installer folder: "velmo-update" in TMPDIR as it stands (even empty or relative), else in
// "/tmp".
std::filesystem::path update_directory(const EnvReader& env);

// `velmo_update_begin`: reads "filename" and "total", makes the folder (mode 0o777 less the
// umask) and an empty file of the cleaned name in it (0o666 less the umask), and points the slot
// at that file with `received` 0. Answers the file's path.
Result<std::filesystem::path> begin_update(UpdateSlot& slot, const ArgReader& args,
                                           const std::filesystem::path& directory);

// `velmo_update_chunk`: reads and decodes "data" before the slot is locked, then under the lock
// appends the bytes to the file and counts them. Answers the progress after the chunk; sending the
// event is the caller's, after the lock is released.
Result<UpdateProgress> append_update_chunk(UpdateSlot& slot, const ArgReader& args);

// `velmo_update_install`: checks that the file is complete and starts it in the way its kind
// needs, its standard output and error sent to the null device, not waited for. Answers the
// file's path; ending the program is the caller's.
Result<std::filesystem::path> start_update_installer(UpdateSlot& slot);

inline constexpr std::chrono::milliseconds INSTALLER_EXIT_DELAY{900};

// The body of the installer-exit thread: sleeps INSTALLER_EXIT_DELAY, then calls `end_program`
// with exit code 0 (the window shell's request that its event loop end the program).
void exit_after_installer_start(const std::function<void(int)>& end_program);

}  // namespace velmo::app
