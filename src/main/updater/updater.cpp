#include "app/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/child_process.h"

namespace velmo::app {

namespace fs = std::filesystem;

namespace {

// How the refusals of an unsafe folder or file begin.
constexpr std::string_view REFUSAL_PREFIX = "update: ";

std::string shown_path(const fs::path& path) { return text_with_replacements(path.native()); }

// An open file descriptor, closed when the holder goes; move-only.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and answers the error number of the close, 0 when it went well.
  int close_now() {
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The installer folder, opened without following a symbolic link and checked to be a directory of
// this user that neither its group nor others may write to. The descriptor pins the checked folder:
// the file operations go through it, so a folder swapped after the check is never used. Only those
// three checks are refusals (their texts begin with REFUSAL_PREFIX); a folder that is missing or is
// no directory fails with the system's text, as the file operation under it would.
Result<Fd> open_checked_directory(const fs::path& directory) {
  const std::string shown = shown_path(directory);
  struct stat link_info {};
  if (::lstat(directory.c_str(), &link_info) != 0) return Err{system_error_text(errno)};
  if (S_ISLNK(link_info.st_mode)) return Err{"update: the installer folder " + shown + " is a symbolic link"};
  Fd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int code = errno;
    if (code == ELOOP) return Err{"update: the installer folder " + shown + " is a symbolic link"};
    return Err{system_error_text(code)};
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Err{system_error_text(errno)};
  if (!S_ISDIR(info.st_mode)) return Err{system_error_text(ENOTDIR)};
  if (info.st_uid != ::geteuid()) return Err{"update: the installer folder " + shown + " belongs to another user"};
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Err{"update: the installer folder " + shown + " may be written by other users"};
  }
  return fd;
}

// Makes the folder with its missing parents (mode 0o777 less the umask; an existing one is fine),
// then opens and checks it. A folder made here loses the group's and others' write permission
// that a loose umask gave it, so that the check passes on the program's own folder.
Result<Fd> make_checked_directory(const fs::path& directory) {
  const fs::path parent = directory.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return Err{system_error_text(error.value())};
  }
  const bool made = ::mkdir(directory.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) return Err{system_error_text(errno)};
  if (!made) {
    // Only an existing directory counts as made; anything else there but a link (which the check
    // refuses) keeps the make's own failure.
    struct stat info {};
    if (::lstat(directory.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) {
      return Err{system_error_text(EEXIST)};
    }
  }
  if (made) {
    struct stat info {};
    if (::lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
      ::chmod(directory.c_str(), info.st_mode & 07755);
    }
  }
  return open_checked_directory(directory);
}

// Opens the file `name` in the checked folder without following a symbolic link.
Result<Fd> open_in_directory(const Fd& directory, const fs::path& file, int flags) {
  Fd fd(::openat(directory.get(), file.filename().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() >= 0) return fd;
  const int code = errno;
  if (code == ELOOP) return Err{"update: the installer file " + shown_path(file) + " is a symbolic link"};
  return Err{system_error_text(code)};
}

// Writes all of `bytes`; the error number of a failed write, 0 when everything was written.
int write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Starts the installer with its standard output and error on the null device and doesn't wait
// for it. It is not collected either: a started installer is followed by the program's own end.
Result<Unit> start_installer_process(const std::string& program, const std::vector<std::string>& args) {
  const Result<pid_t> started = start_child(program, args, ChildOutput::Discard);
  if (!started.ok()) return Err{started.error()};
  return Unit{};
}

}  // namespace

fs::path update_directory(const EnvReader& env) {
  const std::optional<std::string> tmpdir = env("TMPDIR");
  return fs::path(tmpdir ? *tmpdir : std::string("/tmp")) / std::string(UPDATE_DIR_NAME);
}

Result<fs::path> begin_update(UpdateSlot& slot, const ArgReader& args, const fs::path& directory) {
  const Result<std::string> filename = args.required_text("filename");
  if (!filename.ok()) return Err{filename.error()};
  const Result<std::optional<std::uint64_t>> total = args.optional_unsigned("total");
  if (!total.ok()) return Err{total.error()};

  const std::string name = clean_installer_name(filename.value());
  if (name.empty() || name.size() > MAX_INSTALLER_NAME) return Err{std::string("bad installer name")};
  if (!installer_kind(name)) return Err{std::string("unsupported installer kind")};

  Result<Fd> folder = make_checked_directory(directory);
  if (!folder.ok()) return Err{folder.error()};
  const fs::path file = directory / name;
  // Created or emptied, and closed at once.
  Result<Fd> created = open_in_directory(folder.value(), file, O_WRONLY | O_CREAT | O_TRUNC);
  if (!created.ok()) return Err{created.error()};
  if (int code = created->close_now(); code != 0) return Err{system_error_text(code)};

  Result<UpdateSlot::Held> held = slot.take();
  if (!held.ok()) return Err{held.error()};
  (*held)->download_path = file;
  (*held)->total = total.value().value_or(0);
  (*held)->received = 0;
  return file;
}

Result<UpdateProgress> append_update_chunk(UpdateSlot& slot, const ArgReader& args) {
  const Result<std::string> data = args.required_text("data");
  if (!data.ok()) return Err{data.error()};
  // Decoded in full before the slot is touched: a bad chunk costs no file operation.
  const std::optional<std::vector<std::uint8_t>> bytes = decode_update_chunk(data.value());
  if (!bytes) return Err{std::string("bad base64")};

  // The lock is held across open, append, close and the count, so that the file's length and
  // `received` change together.
  Result<UpdateSlot::Held> held = slot.take();
  if (!held.ok()) return Err{held.error()};
  UpdateFields& fields = **held;
  if (!fields.download_path) return Err{std::string("no download in progress")};
  Result<Fd> folder = open_checked_directory(fields.download_path->parent_path());
  if (!folder.ok()) return Err{folder.error()};
  Result<Fd> file = open_in_directory(folder.value(), *fields.download_path, O_WRONLY | O_APPEND);
  if (!file.ok()) return Err{file.error()};
  if (int code = write_all(file->get(), bytes.value()); code != 0) return Err{system_error_text(code)};
  fields.received += bytes->size();
  file->close_now();
  return UpdateProgress{fields.received, fields.total, update_percent(fields.received, fields.total)};
}

Result<fs::path> start_update_installer(UpdateSlot& slot) {
  UpdateFields copied;
  {
    Result<UpdateSlot::Held> held = slot.take();
    if (!held.ok()) return Err{held.error()};
    copied = **held;
  }
  if (!copied.download_path) return Err{std::string("no download in progress")};
  const fs::path& path = *copied.download_path;

  // A refused folder or file is answered as such; one whose size can't be had (the folder or the
  // file gone, or no directory) is an incomplete download.
  Result<Fd> folder = open_checked_directory(path.parent_path());
  if (!folder.ok() && folder.error().starts_with(REFUSAL_PREFIX)) return Err{folder.error()};
  if (!folder.ok()) return Err{std::string("incomplete download")};
  // The file is opened without following a link; its size and mode are read and set through it.
  Result<Fd> file = open_in_directory(folder.value(), path, O_RDONLY);
  if (!file.ok() && file.error().starts_with(REFUSAL_PREFIX)) return Err{file.error()};
  struct stat info {};
  if (!file.ok() || ::fstat(file->get(), &info) != 0 || info.st_size <= 0 ||
      static_cast<std::uint64_t>(info.st_size) != copied.received) {
    return Err{std::string("incomplete download")};
  }
  if (copied.total != 0 && copied.total != copied.received) return Err{std::string("size mismatch")};

  Result<Unit> started = Err{std::string()};
  switch (launch_way(path.filename().native())) {
    case LaunchWay::RunWithInstallerFlags:
      started = start_installer_process(path.native(), {INSTALLER_FLAGS[0], INSTALLER_FLAGS[1], INSTALLER_FLAGS[2]});
      break;
    case LaunchWay::MakeExecutableAndRun:
      // A failure to change the mode shows when the start fails.
      (void)::fchmod(file->get(), 0755);
      started = start_installer_process(path.native(), {});
      break;
    case LaunchWay::OpenWithDesktop: started = start_installer_process(DESKTOP_OPENER, {path.native()}); break;
  }
  if (!started.ok()) return Err{"Failed to start installer: " + started.error()};
  return path;
}

void exit_after_installer_start(const std::function<void(int)>& end_program) {
  std::this_thread::sleep_for(INSTALLER_EXIT_DELAY);
  end_program(0);
}

}  // namespace velmo::app
