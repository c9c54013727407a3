// The self-updater on real files under a temporary TMPDIR: begin, chunks and install with every
// error of their order, the AppImage stand-in that runs and the program's end 900 ms later, and
// the installer folder or file that another user could have planted, each refused with nothing
// written outside.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/threads.h"
#include "app/updater.h"

namespace velmo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that cannot be opened also reads as "", so an empty result alone does not prove that the
// file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the file or empties an existing one. It follows symbolic links, so tests that plant a
// link write to the target by its own path.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// lstat looks at a link itself and not at its target. The mask keeps the permission bits with
// setuid, setgid and sticky; if the call fails, the failure is recorded and the mode is 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A throwaway TMPDIR with the updater's folder in it, and an "outside" folder beside it where
// planted links point.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmo-updater-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer, and the root is read from that string only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Only named here, not created: the first successful begin has to make this folder as well as
    // the updater's folder inside it.
    tmpdir_ = root_ / "tmp";
    outside_ = root_ / "outside";
    fs::create_directories(outside_);
    // TMPDIR comes from this reader and not from the process environment, so the tests work below
    // their own root. Any other name reads as unset.
    directory_ = update_directory([this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "TMPDIR") return tmpdir_.string();
      return std::nullopt;
    });
  }
  // remove_all deletes a planted link itself and does not go into the folder it points to.
  void TearDown() override { fs::remove_all(root_); }

  Result<fs::path> begin(json args) {
    // The reader gets the address of the by-value parameter, which lives until begin_update has
    // returned.
    return begin_update(slot_, ArgReader("velmo_update_begin", &args, false), directory_);
  }
  Result<UpdateProgress> chunk(std::string data) {
    const json args{{"data", std::move(data)}};
    return append_update_chunk(slot_, ArgReader("velmo_update_chunk", &args, false));
  }
  Result<fs::path> install() { return start_update_installer(slot_); }

  // A call that should have failed but succeeded gives a text no expected error equals, so the
  // comparison fails and shows why.
  static std::string error_of(const auto& result) { return result.ok() ? "<succeeded>" : result.error(); }

  // Nothing at all under the outside folder but what the test put there.
  void expect_outside_untouched(const std::string& kept) {
    // The test must have written "target" beforehand. The content check catches an append or a
    // truncation, and the count of one entry catches a new file beside it.
    EXPECT_EQ(read_file(outside_ / "target"), kept);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
  }

  fs::path root_, tmpdir_, outside_, directory_;
  // Holds the one download that begin, chunk and install share. Each test gets a new fixture, so a
  // download or a poisoned slot does not carry over to the next test.
  UpdateSlot slot_;
};

// An unset TMPDIR falls back to "/tmp", but an empty one is used as it is and gives a relative
// folder. A trailing slash does not double.
TEST_F(Updater, TheFolderIsInTmpdirAsItStands) {
  const auto folder = [](std::optional<std::string> tmpdir) {
    return update_directory([tmpdir](const char*) { return tmpdir; });
  };
  EXPECT_EQ(folder(std::nullopt), fs::path("/tmp/velmo-update"));
  EXPECT_EQ(folder(""), fs::path("velmo-update"));
  EXPECT_EQ(folder("rel/dir"), fs::path("rel/dir/velmo-update"));
  EXPECT_EQ(folder("/var/t/"), fs::path("/var/t/velmo-update"));
}

TEST_F(Updater, BeginChunksAndProgress) {
  const Result<fs::path> file = begin({{"filename", "C:\\Users\\me\\Downloads\\Setup 1.2.EXE"}, {"total", 3}});
  ASSERT_TRUE(file.ok()) << error_of(file);
  EXPECT_EQ(*file, directory_ / "Setup1.2.EXE");
  EXPECT_EQ(read_file(*file), "");
  // No write permission for group or others: the check that refuses a folder others may write to
  // must accept the one that begin makes.
  EXPECT_EQ(mode_of(directory_) & 0022, 0u);

  // "QQ==" is the single byte "A", and 1 of 3 is 33.3, shown as 33.
  EXPECT_EQ(chunk("QQ==").value(), (UpdateProgress{1, 3, 33}));
  EXPECT_EQ(chunk("").value(), (UpdateProgress{1, 3, 33})) << "an empty chunk still reports";
  EXPECT_EQ(chunk("Qg").value(), (UpdateProgress{2, 3, 67}));
  // The three good letters before the "-" are dropped with it. The next chunk brings the count to
  // 3 and the file reads "ABC", so a refused chunk neither writes nor counts.
  EXPECT_EQ(error_of(chunk("QUJ-")), "bad base64");
  EXPECT_EQ(chunk("Qw\n").value(), (UpdateProgress{3, 3, 100}));
  EXPECT_EQ(read_file(*file), "ABC");

  // Without a total every event has percent -1; a new begin empties a file of the same name.
  ASSERT_TRUE(begin({{"filename", "Setup1.2.EXE"}, {"total", nullptr}}).ok());
  EXPECT_EQ(read_file(*file), "");
  // The count starts again from 0 with the new begin: 3, not 6. A null total is reported as 0.
  EXPECT_EQ(chunk("QUJD").value(), (UpdateProgress{3, 0, -1}));
}

TEST_F(Updater, ErrorsInTheirOrder) {
  // Before any begin: a bad chunk is refused before the slot is looked at.
  EXPECT_EQ(error_of(chunk("QUJ-")), "bad base64");
  // The empty chunk decodes without error, so this time the call gets as far as the slot and finds
  // no download.
  EXPECT_EQ(error_of(chunk("")), "no download in progress");
  EXPECT_EQ(error_of(install()), "no download in progress");

  struct Case {
    json args;
    std::string error;
  };
  const std::string at_bound = std::string(124, 'a') + ".deb";
  // The rows pin the order inside begin: both arguments are read first, then the cleaned name must
  // be 1 to 128 bytes long, then its kind must be known. "updates/" with a total of "7" therefore
  // reports the total, although the name is bad too. "..." is cleaned to nothing and is a bad
  // name, while ".deb" leaves "deb", a usable name without a kind.
  const std::vector<Case> cases = {
      {json::object(), "invalid args `filename` for command `velmo_update_begin`: command velmo_update_begin missing "
                       "required key filename"},
      {{{"filename", "x.deb"}, {"total", 1000.5}},
       "invalid args `total` for command `velmo_update_begin`: invalid type: floating point `1000.5`, expected a "
       "non-negative integer"},
      {{{"filename", "x.deb"}, {"total", -1}},
       "invalid args `total` for command `velmo_update_begin`: invalid value: integer `-1`, expected a non-negative "
       "integer"},
      // The name is read before anything is made of it.
      {{{"filename", "updates/"}, {"total", "7"}},
       "invalid args `total` for command `velmo_update_begin`: invalid type: string \"7\", expected a non-negative "
       "integer"},
      {{{"filename", "updates/"}}, "bad installer name"},
      {{{"filename", "..."}}, "bad installer name"},
      {{{"filename", "a" + at_bound}}, "bad installer name"},
      {{{"filename", "../../.bashrc"}}, "unsupported installer kind"},
      {{{"filename", ".deb"}}, "unsupported installer kind"},
      {{{"filename", "..deb"}}, "unsupported installer kind"},
      {{{"filename", "\xc3\xbc.deb"}}, "unsupported installer kind"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(begin(c.args)), c.error) << c.args.dump();
  EXPECT_FALSE(fs::exists(directory_)) << "no refused begin makes the folder";

  const Result<fs::path> file = begin({{"filename", at_bound}});
  ASSERT_TRUE(file.ok()) << error_of(file);
  // The longest allowed name, 128 bytes, passes; the row with one more "a" in front was refused.
  EXPECT_EQ(file->filename(), at_bound);
}

TEST_F(Updater, InstallChecksTheFileAgainstTheCounts) {
  // Nothing received yet: the empty file is incomplete.
  ASSERT_TRUE(begin({{"filename", "a.deb"}}).ok());
  // Even without an announced total, nothing received is not a finished download.
  EXPECT_EQ(error_of(install()), "incomplete download");

  ASSERT_TRUE(chunk("QUJD").ok());
  fs::resize_file(directory_ / "a.deb", 2);
  // The counter says 3 bytes and the file now has 2: the size on disk is compared, not just the
  // counter. A missing file gives the same error below.
  EXPECT_EQ(error_of(install()), "incomplete download");
  fs::remove(directory_ / "a.deb");
  EXPECT_EQ(error_of(install()), "incomplete download");
  // A file that vanished fails the next chunk too, even an empty one, and counts nothing.
  EXPECT_EQ(error_of(chunk("")), "No such file or directory (os error 2)");

  // 150 bytes of an announced 100: percent 100, and the install refuses.
  ASSERT_TRUE(begin({{"filename", "b.deb"}, {"total", 100}}).ok());
  // 200 letters are 50 groups of four, each three bytes long: 150 bytes.
  const Result<UpdateProgress> progress = chunk(std::string(200, 'A'));
  ASSERT_TRUE(progress.ok());
  EXPECT_EQ(progress.value(), (UpdateProgress{150, 100, 100}));
  // The file has all 150 bytes that were counted, so it is not incomplete; it is the announced
  // total of 100 that disagrees.
  EXPECT_EQ(error_of(install()), "size mismatch");
}

// The slot holds one download at a time. The second begin replaces it and restarts the count, but
// the first file stays on disk with what it had received.
TEST_F(Updater, ASecondBeginMovesTheDownload) {
  ASSERT_TRUE(begin({{"filename", "old.deb"}, {"total", 6}}).ok());
  ASSERT_TRUE(chunk("QUJD").ok());
  ASSERT_TRUE(begin({{"filename", "new.deb"}, {"total", 3}}).ok());
  EXPECT_EQ(chunk("WFla").value(), (UpdateProgress{3, 3, 100}));
  EXPECT_EQ(read_file(directory_ / "old.deb"), "ABC");
  EXPECT_EQ(read_file(directory_ / "new.deb"), "XYZ");
}

TEST_F(Updater, ADebWithoutTheOpenerFailsToStart) {
  ASSERT_TRUE(begin({{"filename", "v.deb"}}).ok());
  ASSERT_TRUE(chunk("QUJD").ok());
  const fs::path empty_path = root_ / "no-programs";
  fs::create_directories(empty_path);
  const char* saved = std::getenv("PATH");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string kept = saved ? saved : "";
  ::setenv("PATH", empty_path.c_str(), 1);
  const Result<fs::path> started = install();
  ::setenv("PATH", kept.c_str(), 1);
  // A .deb is handed to a program found through PATH, and PATH now names an empty folder. The
  // system's own error text has to come through behind the prefix.
  EXPECT_EQ(error_of(started), "Failed to start installer: No such file or directory (os error 2)");
  // The slot is as it was: a later install tries again.
  EXPECT_TRUE(begin({{"filename", "w.exe"}}).ok());
}

// The stand-in records its arguments next to itself; the exit thread ends this child process
// through the hook that the program points at the window shell's event loop.
TEST_F(Updater, AnAppImageRunsAndTheProgramEndsAbout900msLater) {
  // Writes the number of arguments and the arguments to a file named after the script itself plus
  // ".ran". The base64 text below encodes exactly this script, and the later comparison of the
  // file confirms it.
  const std::string script = "#!/bin/sh\necho \"ran:$#:$*\" > \"$0.ran\"\n";
  const fs::path file = directory_ / "Velmo-1.2.AppImage";
  const fs::path marker = directory_ / "Velmo-1.2.AppImage.ran";
  const auto started = std::chrono::steady_clock::now();
  // The statement runs in a child process. Its changes to the slot are lost to this one, but the
  // files it writes remain and are checked below. Exit codes 3 to 6 tell which step failed. The
  // encoded script is split after 20 letters, five whole groups, because each chunk is decoded on
  // its own.
  EXPECT_EXIT(
      {
        if (!begin({{"filename", "Velmo-1.2.AppImage"}}).ok()) std::_Exit(3);
        const std::string encoded = "IyEvYmluL3NoCmVjaG8gInJhbjokIzokKiIgPiAiJDAucmFuIgo=";
        if (!chunk(encoded.substr(0, 20)).ok() || !chunk(encoded.substr(20)).ok()) std::_Exit(4);
        const Result<fs::path> path = install();
        if (!path.ok() || *path != file) std::_Exit(5);
        const Result<Unit> thread = spawn_detached_thread([] {
          exit_after_installer_start([](int code) {
            // _Exit does not flush the C streams, so what the child has printed has to be flushed
            // here first.
            std::fflush(nullptr);
            std::_Exit(code);
          });
        });
        if (!thread.ok()) std::_Exit(6);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(0), "");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The clock was started before the child, so the time also includes the begin and the chunks;
  // that can only add to the 900 ms.
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 3.0);
  EXPECT_EQ(read_file(file), script);
  // Begin creates the file without execute permission; the install has to add it before the file
  // can run.
  EXPECT_EQ(mode_of(file), 0755u);
  // The child does not wait for the script, so the marker may appear after the child has ended.
  // 100 tries of 20 ms allow two seconds.
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The "0" shows that an AppImage is started without arguments, and nothing follows the second
  // colon for the same reason.
  EXPECT_EQ(read_file(marker), "ran:0:\n");
}

TEST_F(Updater, RefusedFoldersGetNothingWritten) {
  struct Case {
    const char* name;
    // The lambdas below capture nothing and so convert to this plain function pointer; the two
    // paths have to be passed in.
    void (*plant)(const fs::path& directory, const fs::path& outside);
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a symbolic link to another folder",
       [](const fs::path& d, const fs::path& o) { fs::create_directory_symlink(o, d); }, "is a symbolic link"},
      {"a dangling symbolic link",
       [](const fs::path& d, const fs::path& o) { fs::create_directory_symlink(o / "nowhere", d); },
       "is a symbolic link"},
      {"a folder its group may write to",
       [](const fs::path& d, const fs::path&) {
         // The mode is set by a separate chmod because the mode of a newly made folder is reduced
         // by the umask, which could remove the very bit under test.
         fs::create_directory(d);
         ::chmod(d.c_str(), 0775);
       },
       "may be written by other users"},
      {"a folder anyone may write to",
       [](const fs::path& d, const fs::path&) {
         // The sticky bit in 01777 makes no difference: it limits who may delete entries, but
         // others can still create files here.
         fs::create_directory(d);
         ::chmod(d.c_str(), 01777);
       },
       "may be written by other users"},
      {"a folder of another user",
       [](const fs::path& d, const fs::path&) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0755);
         if (::chown(d.c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), static_cast<gid_t>(-1)) != 0) {
           std::perror("chown");
         }
       },
       "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a folder to another user, so without root this row is left out and the
    // others still run.
    if (std::string_view(c.name) == "a folder of another user" && ::geteuid() != 0) {
      std::printf("left out: %s needs root to plant\n", c.name);
      continue;
    }
    // Removes what the previous row planted. The parent is then made by hand because the plant
    // functions create only the last folder.
    fs::remove_all(tmpdir_);
    fs::create_directories(tmpdir_);
    write_file(outside_ / "target", "kept");
    c.plant(directory_, outside_);
    EXPECT_EQ(error_of(begin({{"filename", "x.AppImage"}})),
              "update: the installer folder " + directory_.string() + " " + c.error);
    expect_outside_untouched("kept");
    struct stat info {};
    // lstat does not follow the last part of a path but does follow links before it, so in the
    // first row this looks inside the outside folder as well.
    EXPECT_NE(::lstat((directory_ / "x.AppImage").c_str(), &info), 0) << "no installer file";
  }
}

// A folder that is gone or no directory is no refusal: each command fails as its file operation
// would, and the install finds the file's size unreadable.
TEST_F(Updater, AFolderGoneOrNoDirectoryFailsAsTheFileOperationWould) {
  fs::create_directories(tmpdir_);
  // A plain file takes the folder's name. Begin must report the system's error for it and leave
  // the file's content alone.
  write_file(directory_, "x");
  EXPECT_EQ(error_of(begin({{"filename", "x.deb"}})), "File exists (os error 17)");
  EXPECT_EQ(read_file(directory_), "x");
  fs::remove(directory_);

  struct Case {
    const char* name;
    void (*change)(const fs::path& directory);
    std::string chunk_error;
  };
  const std::vector<Case> cases = {
      {"the folder removed", [](const fs::path& d) { fs::remove_all(d); }, "No such file or directory (os error 2)"},
      {"a plain file in its place",
       [](const fs::path& d) {
         fs::remove_all(d);
         write_file(d, "x");
       },
       "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's leftover, be it a folder or the plain file, so that begin can make
    // the folder anew.
    fs::remove_all(directory_);
    ASSERT_TRUE(begin({{"filename", "x.deb"}}).ok());
    ASSERT_TRUE(chunk("QUJD").ok());
    c.change(directory_);
    EXPECT_EQ(error_of(chunk("QUJD")), c.chunk_error);
    // The chunk passes on the system's error, but for the install an unreadable size is the same
    // as missing bytes, so both rows end in one text.
    EXPECT_EQ(error_of(install()), "incomplete download");
  }
}

// The folder is checked again by each chunk and by the install, not just when the download begins.
TEST_F(Updater, AFolderSwappedDuringTheDownloadIsRefused) {
  ASSERT_TRUE(begin({{"filename", "x.AppImage"}}).ok());
  ASSERT_TRUE(chunk("QUJD").ok());
  fs::rename(directory_, tmpdir_ / "moved");
  // The link leads to the same file with the same three bytes, so the size check would pass; only
  // the check of the folder itself can refuse.
  fs::create_directory_symlink(tmpdir_ / "moved", directory_);
  const std::string refused = "update: the installer folder " + directory_.string() + " is a symbolic link";
  EXPECT_EQ(error_of(chunk("QUJD")), refused);
  EXPECT_EQ(error_of(install()), refused);
  EXPECT_EQ(read_file(tmpdir_ / "moved" / "x.AppImage"), "ABC");
  // The install has to refuse before it changes the mode, or the file would have been left
  // executable.
  EXPECT_EQ(mode_of(tmpdir_ / "moved" / "x.AppImage") & 0111, 0u) << "not made executable";
}

TEST_F(Updater, AnInstallerFileThatIsALinkIsNeitherFollowedNorStarted) {
  // Made by hand because the link must exist before begin does. Mode 0700 gets past the folder
  // check, so the refusal comes from the file.
  fs::create_directories(directory_);
  ::chmod(directory_.c_str(), 0700);
  write_file(outside_ / "target", "kept");
  const std::string refused = "update: the installer file " + (directory_ / "x.AppImage").string() + " is a symbolic link";

  // Planted before the begin: the create doesn't truncate or make the target.
  fs::create_symlink(outside_ / "target", directory_ / "x.AppImage");
  EXPECT_EQ(error_of(begin({{"filename", "x.AppImage"}})), refused);
  expect_outside_untouched("kept");

  // Planted during the download: the chunk doesn't append to the target, the install doesn't run it.
  fs::remove(directory_ / "x.AppImage");
  ASSERT_TRUE(begin({{"filename", "x.AppImage"}}).ok());
  ASSERT_TRUE(chunk("QUJD").ok());
  fs::remove(directory_ / "x.AppImage");
  fs::create_symlink(outside_ / "target", directory_ / "x.AppImage");
  // The target gets exactly the three bytes that were counted. Were the link followed, the size
  // would match and the install would go on, so only the link check stands in the way.
  write_file(outside_ / "target", "ABC");
  EXPECT_EQ(error_of(chunk("QUJD")), refused);
  EXPECT_EQ(error_of(install()), refused);
  expect_outside_untouched("ABC");
  EXPECT_EQ(mode_of(outside_ / "target") & 0111, 0u) << "not made executable";
}

// Under this umask a folder made with the usual 0777 would be 0775, open to its group, and the
// updater would refuse its own folder. Begin has to end up with 0755 all the same.
TEST_F(Updater, ALooseUmaskStillGivesAFolderThatPassesTheCheck) {
  // The umask belongs to the whole process, so it is put back right after begin and before a
  // failed check could leave the test.
  const mode_t saved = ::umask(0002);
  const Result<fs::path> file = begin({{"filename", "x.deb"}});
  ::umask(saved);
  ASSERT_TRUE(file.ok()) << error_of(file);
  EXPECT_EQ(mode_of(directory_), 0755u);
  // 0666 without the umask's 0002 is 0664: the tighter mode applies to the folder only.
  EXPECT_EQ(mode_of(*file), 0664u) << "the file keeps 0o666 less the umask";
}

TEST_F(Updater, AHolderThatFailedPoisonsTheSlot) {
  try {
    // Declared inside the try block, so that the exception destroys it during unwinding; that is
    // what marks the slot as poisoned.
    Result<UpdateSlot::Held> held = slot_.take();
    ASSERT_TRUE(held.ok());
    (*held)->received = 5;
    throw std::runtime_error("failed while holding the slot");
  } catch (const std::runtime_error&) {
  }
  // The begin finds out only after it made the file.
  EXPECT_EQ(error_of(begin({{"filename", "x.deb"}})), "state poisoned");
  // Begin creates the file first and takes the slot afterwards, so a poisoned slot leaves an empty
  // file behind.
  EXPECT_TRUE(fs::exists(directory_ / "x.deb"));
  EXPECT_EQ(error_of(chunk("QUJD")), "state poisoned");
  EXPECT_EQ(error_of(chunk("QUJ-")), "bad base64") << "the chunk is decoded before the lock is taken";
  // Poisoning lasts: begin, chunk and install all report it, and none of them clears it for the
  // next call.
  EXPECT_EQ(error_of(install()), "state poisoned");
}

}  // namespace
}  // namespace velmo::app
