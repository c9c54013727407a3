// The state directory's place, the device lock and the sign-out marker, in real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <thread>

#include "shared_signin/state.h"
#include "test_support.h"

using namespace velmo::signin;
using signin_test::Clock;
using signin_test::seconds_since;
using signin_test::EnvGuard;
using signin_test::TempDir;

namespace {


struct DirCase {
  const char* name;
  // Test names show the case's name, not its bytes.
  friend void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }
  std::optional<std::string> velmo_dir, xdg_runtime, tmpdir, home;
  std::string expected;
};

class StateDirTest : public ::testing::TestWithParam<DirCase> {};

TEST_P(StateDirTest, PlacesTheDirectory) {
  const DirCase& c = GetParam();
  EnvGuard env;
  auto apply = [&](const char* var, const std::optional<std::string>& value) {
    value ? env.set(var, *value) : env.unset(var);
  };
  apply("VELMO_SIGNIN_DIR", c.velmo_dir);
  apply("XDG_RUNTIME_DIR", c.xdg_runtime);
  apply("TMPDIR", c.tmpdir);
  apply("HOME", c.home);
  // Compares text, since path equality ignores doubled slashes and would let /r//name pass for
  // /r/name in the BaseWithSlash row.
  EXPECT_EQ(signin_state_dir().native(), c.expected);
}

// The digits are the hash of an empty text in hex. An unset, empty or non-UTF-8 HOME gives this
// same name.
const std::string kNoHome = "velmo-signin-84222325";

// The rows fix the order of choice: a non-empty VELMO_SIGNIN_DIR is used as it stands, without the
// hashed name; then a non-empty XDG_RUNTIME_DIR; then TMPDIR; then /tmp. TMPDIR counts even when
// empty, which leaves a bare relative name, whereas the other two are skipped when empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateDirTest,
    ::testing::Values(
        DirCase{"HomeUnset", {}, "/run/user/1000", {}, {}, "/run/user/1000/" + kNoHome},
        DirCase{"HomeEmpty", {}, "/run/user/1000", {}, "", "/run/user/1000/" + kNoHome},
        DirCase{"HomeUser", {}, "/run/user/1000", {}, "/home/user", "/run/user/1000/velmo-signin-09ba673d"},
        DirCase{"HomeRoot", {}, "/run/user/0", {}, "/root", "/run/user/0/velmo-signin-d5b83f0a"},
        DirCase{"HomeNotUtf8", {}, "/r", {}, "/home/\xff\xfe", "/r/" + kNoHome},
        DirCase{"BaseWithSlash", {}, "/r/", {}, "/root", "/r/velmo-signin-d5b83f0a"},
        DirCase{"ExplicitAbsolute", "/srv/state", "/r", "/t", "/root", "/srv/state"},
        DirCase{"ExplicitRelativeStaysRelative", "rel/dir", "/r", {}, "/root", "rel/dir"},
        DirCase{"ExplicitEmptyIgnored", "", "/r", {}, "/root", "/r/velmo-signin-d5b83f0a"},
        DirCase{"NoRuntimeNoTmpdir", {}, {}, {}, "/root", "/tmp/velmo-signin-d5b83f0a"},
        DirCase{"EmptyRuntimeUsesTmpdir", {}, "", "/var/tmp", "/root", "/var/tmp/velmo-signin-d5b83f0a"},
        DirCase{"EmptyTmpdirGivesBareName", {}, {}, "", "/root", "velmo-signin-d5b83f0a"}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(HomeHash, UsesTheCutDownFnvConstants) {
  EXPECT_EQ(home_hash(""), 0x84222325u);
  // The folder's name takes eight hex digits, so the leading zero stays: velmo-signin-09ba673d.
  EXPECT_EQ(home_hash("/home/user"), 0x09ba673du);
  EXPECT_EQ(home_hash("/root"), 0xd5b83f0au);
}

TEST(DeviceLock, CreatesDirectoryWithModeAndPidLine) {
  TempDir tmp;
  const auto dir = tmp / "a/b/state";
  auto lock = acquire_device_lock(dir, std::chrono::seconds(0));
  ASSERT_TRUE(lock.ok());
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->lock_path(), dir / "device.lock");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask also covers the set-id and sticky bits, so a stray one would fail here.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(signin_test::read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLock, ExistingDirectoryIsMadePrivate) {
  TempDir tmp;
  const auto dir = tmp / "state";
  // The mode is set by a separate chmod because the umask can narrow what create_directory gives.
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  auto lock = acquire_device_lock(dir, std::chrono::seconds(0));
  ASSERT_TRUE(lock.ok());
  struct stat st {};
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(DeviceLock, ReleaseRemovesFileAndGuardScopeReleases) {
  TempDir tmp;
  {
    auto lock = acquire_device_lock(tmp.path(), std::chrono::seconds(0));
    ASSERT_TRUE(lock.ok());
    release_device_lock(*lock);
    EXPECT_FALSE(lock->held());
    EXPECT_FALSE(std::filesystem::exists(tmp / "device.lock"));
    // A second release touches nothing, not even a file someone else has created since.
    signin_test::write_file(tmp / "device.lock", "other\n");
    release_device_lock(*lock);
    EXPECT_TRUE(std::filesystem::exists(tmp / "device.lock"));
    // A fresh file left here would make the zero wait below time out.
    std::filesystem::remove(tmp / "device.lock");
  }
  {
    auto lock = acquire_device_lock(tmp.path(), std::chrono::seconds(0));
    ASSERT_TRUE(lock.ok());
    // Ownership moves with the object: neither the move nor the emptied source may remove the
    // file. The new owner is destroyed at the end of this block, and the check after it finds the
    // file gone.
    DeviceLock moved = std::move(lock).value();
    EXPECT_TRUE(std::filesystem::exists(tmp / "device.lock"));
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "device.lock"));
}

TEST(DeviceLock, ZeroWaitOnLiveLockTimesOutAtOnce) {
  TempDir tmp;
  auto first = acquire_device_lock(tmp.path(), std::chrono::seconds(0));
  ASSERT_TRUE(first.ok());
  const auto start = Clock::now();
  // The lock isn't re-entrant: a second attempt is refused even in the process that holds it.
  auto second = acquire_device_lock(tmp.path(), std::chrono::seconds(0));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, LockError::Kind::Timeout);
  EXPECT_LT(seconds_since(start), 0.5);
}

TEST(DeviceLock, StaleFileIsReplacedAtOnce) {
  TempDir tmp;
  signin_test::write_file(tmp / "device.lock", "99999\n");
  // An age of 21 seconds is just past the stale limit, so the file can be replaced without
  // waiting; the short bound below shows that the 3 second wait isn't used up.
  signin_test::set_mtime_from_now(tmp / "device.lock", -21);
  const auto start = Clock::now();
  auto lock = acquire_device_lock(tmp.path(), std::chrono::seconds(3));
  ASSERT_TRUE(lock.ok());
  EXPECT_LT(seconds_since(start), 0.3);
  EXPECT_EQ(signin_test::read_file(tmp / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLock, IoErrorsCarryTheSystemText) {
  TempDir tmp;
  // The "directory" is a file: it can't be created.
  signin_test::write_file(tmp / "plain", "x");
  auto not_dir = acquire_device_lock(tmp / "plain", std::chrono::seconds(3));
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error().kind, LockError::Kind::Io);
  EXPECT_FALSE(not_dir.error().text.empty());

  // A folder that refuses new entries (not for root, who may write anyway).
  if (::geteuid() != 0) {
    const auto parent = tmp / "ro";
    std::filesystem::create_directory(parent);
    ::chmod(parent.c_str(), 0500);
    auto denied = acquire_device_lock(parent / "state", std::chrono::seconds(3));
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().kind, LockError::Kind::Io);
  }
}

TEST(DeviceLock, ReleaseDuringWaitIsTakenWithinOnePoll) {
  TempDir tmp;
  auto first = acquire_device_lock(tmp.path(), std::chrono::seconds(0));
  ASSERT_TRUE(first.ok());
  // The releasing thread works on this object by reference, so it must outlive the join.
  DeviceLock holder = std::move(first).value();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release_device_lock(holder);
  });
  const auto start = Clock::now();
  auto second = acquire_device_lock(tmp.path(), std::chrono::seconds(3));
  const double waited = seconds_since(start);
  // Joined before the assertion, which returns from the test on failure: destroying a thread that
  // is still joinable ends the program.
  releaser.join();
  ASSERT_TRUE(second.ok());
  // The thread may start its 300 ms sleep a little before the clock is read, hence the slightly
  // lower bound.
  EXPECT_GE(waited, 0.29);
  EXPECT_LT(waited, 0.8);
}

// Marker files and the value each reads as.
struct MarkerCase {
  const char* name;
  // Test names show the case's name, not its bytes.
  friend void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }
  std::string content;
  std::int64_t expected;
};

class MarkerReadTest : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerReadTest, ReadsValue) {
  TempDir tmp;
  signin_test::write_file(tmp / "signed-out-at", GetParam().content);
  EXPECT_EQ(read_signed_out_at(tmp.path()), GetParam().expected);
}

// White space at both ends is trimmed, Unicode spaces included. What remains must be ASCII digits
// with at most one sign, and must fit a signed 64-bit value; a number one past the maximum reads
// as 0 and isn't clamped. In NotUtf8 the literal is split because a hex escape takes in all hex
// digits that follow, so \xff42 would be one escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerReadTest,
    ::testing::Values(MarkerCase{"Plain", "1767225600000\n", 1767225600000},
                      MarkerCase{"SpacesAndLineFeeds", "  \n42 \n\n", 42},
                      MarkerCase{"UnicodeSpaceTrimmed", "\u00a0\u300042\u2028", 42},
                      MarkerCase{"PlusSign", "+7", 7},
                      MarkerCase{"Negative", "-5\n", -5},
                      MarkerCase{"Max", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                      MarkerCase{"Min", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                      MarkerCase{"Empty", "", 0},
                      MarkerCase{"LoneMinus", "-", 0},
                      MarkerCase{"LonePlus", "+", 0},
                      MarkerCase{"TwoSigns", "+-5", 0},
                      MarkerCase{"Exponent", "1e3", 0},
                      MarkerCase{"InnerSpace", "12 34", 0},
                      MarkerCase{"OnePastMax", "9223372036854775808", 0},
                      MarkerCase{"NotUtf8", "\xff" "42", 0},
                      MarkerCase{"Hex", "0x10", 0},
                      MarkerCase{"FullWidthDigits", "\uff14\uff12", 0}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(Marker, MissingFileOrFolderReadsZero) {
  TempDir tmp;
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0);
  EXPECT_EQ(read_signed_out_at(tmp / "nowhere"), 0);
  // Unusable entries read as 0 just as missing ones do, so a caller can't tell the two apart by
  // the value.
  std::filesystem::create_directory(tmp / "signed-out-at");  // a folder in the file's place
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0);
}

TEST(Marker, WriteCreatesFolderAndStoresNowWithLineFeed) {
  TempDir tmp;
  const auto dir = tmp / "x/y";
  const std::int64_t before = now_ms();
  write_signed_out_at(dir);
  const std::int64_t after = now_ms();
  const std::string text = signin_test::read_file(dir / "signed-out-at");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::int64_t stamp = read_signed_out_at(dir);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // read_signed_out_at trims, so only the raw text can show extra spaces.
  EXPECT_EQ(text, std::to_string(stamp) + "\n");
}

TEST(Marker, EveryWriteGrowsEvenWithinOneMillisecond) {
  TempDir tmp;
  write_signed_out_at(tmp.path());
  std::int64_t previous = read_signed_out_at(tmp.path());
  for (int i = 0; i < 50; ++i) {
    write_signed_out_at(tmp.path());
    const std::int64_t next = read_signed_out_at(tmp.path());
    ASSERT_GT(next, previous);
    previous = next;
  }
  // Many writes in a row outrun the clock: those within one millisecond add exactly one.
  signin_test::write_file(tmp / "signed-out-at", std::to_string(now_ms() + 1000) + "\n");
  // The stamp sits a second ahead so that the clock stays behind during both writes; the results
  // are then exactly one and two above it.
  const std::int64_t ahead = read_signed_out_at(tmp.path());
  write_signed_out_at(tmp.path());
  EXPECT_EQ(read_signed_out_at(tmp.path()), ahead + 1);
  write_signed_out_at(tmp.path());
  EXPECT_EQ(read_signed_out_at(tmp.path()), ahead + 2);
}

TEST(Marker, ValueAheadOfClockIsRaisedByOne) {
  TempDir tmp;
  const std::int64_t hour_ahead = now_ms() + 3'600'000;
  signin_test::write_file(tmp / "signed-out-at", std::to_string(hour_ahead) + "\n");
  write_signed_out_at(tmp.path());
  // The hour isn't corrected back to the clock, since that would make the marker go down.
  EXPECT_EQ(read_signed_out_at(tmp.path()), hour_ahead + 1);
}

TEST(Marker, ShorterTextReplacesLongerOneWhole) {
  TempDir tmp;
  // Longer than a present-day stamp of 13 digits, so if the file weren't cut, old nines would
  // follow the new line feed. Being negative, it also loses to the clock.
  signin_test::write_file(tmp / "signed-out-at", "-99999999999999999\n");
  write_signed_out_at(tmp.path());
  const std::string text = signin_test::read_file(tmp / "signed-out-at");
  EXPECT_EQ(text, std::to_string(read_signed_out_at(tmp.path())) + "\n");
  EXPECT_GT(read_signed_out_at(tmp.path()), 0);
}

TEST(Marker, MaximumValueDoesNotWrap) {
  TempDir tmp;
  signin_test::write_file(tmp / "signed-out-at", "9223372036854775807");
  // Adding one here would overflow a signed integer, which is undefined in C++. The value stays
  // put, so at the maximum a write no longer raises it.
  write_signed_out_at(tmp.path());
  EXPECT_EQ(read_signed_out_at(tmp.path()), std::numeric_limits<std::int64_t>::max());
}

TEST(NowMs, FollowsTheWallClock) {
  const auto system = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Doubles hold present-day milliseconds exactly, as they are far below 2^53; the 50 ms allow for
  // the gap between the two readings.
  EXPECT_NEAR(static_cast<double>(now_ms()), static_cast<double>(system), 50.0);
}

}  // namespace
