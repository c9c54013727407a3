// The self-updater's pure rules: the chunk decoder against its examples and a reference encoder,
// name cleaning and kinds, how each kind starts, the percent rule and the event's payload.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/update.h"
#include "reference_base64.h"

namespace velmo::app {
namespace {

// The two iterators select the range constructor, and each char is converted on its own, so "\xff"
// becomes the byte 255 even where char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string reference_base64(const std::vector<std::uint8_t>& bytes) {
  return testing::reference_base64(bytes.data(), bytes.size());
}

// Padding is optional, white space is skipped and the first "=" ends the input. An incomplete last
// group gives what whole bytes it has: three letters give two bytes, two give one, a single letter
// gives none. "QU" is 010000 010100: the first eight bits are "A" and the other four are dropped,
// although they are not all zero.
TEST(DecodeUpdateChunk, TheExamples) {
  struct Case {
    std::string data;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"QUJD", "ABC"},           {"QUJ", "AB"},         {"QQ", "A"},
      {"Q", ""},                 {"QU=JD", "A"},        {"aGVsbG8", "hello"},
      {"aGVsbG8=", "hello"},     {"aGVs\nbG8=", "hello"}, {"aG\r\nVs bG\t8", "hello"},
      {"", ""},                  {"=", ""},             {"QUJD=!!not base64 at all", "ABC"},
      {"QUJDQUJD", "ABCABC"},    {"Q\nUJD", "ABC"},     {"////", "\xff\xff\xff"},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_update_chunk(c.data);
    ASSERT_TRUE(decoded.has_value()) << c.data;
    EXPECT_EQ(*decoded, bytes_of(c.bytes)) << c.data;
  }
}

// The list holds 69 characters, so 187 byte values are tried, each behind and in front of good
// letters. Vertical tab and form feed are among the refused, although isspace accepts them.
TEST(DecodeUpdateChunk, RefusesEveryOtherByteBeforeTheEnd) {
  const std::string allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\t\n\r =";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // The search does not see the string's terminating null, so byte 0 is not taken for an allowed
    // one and is tested as well.
    if (allowed.find(c) != std::string::npos) continue;
    EXPECT_FALSE(decode_update_chunk(std::string("QUJ") + c).has_value()) << "byte " << byte;
    EXPECT_FALSE(decode_update_chunk(std::string(1, c) + "QUJD").has_value()) << "byte " << byte;
    // After "=" nothing is looked at.
    EXPECT_TRUE(decode_update_chunk(std::string("QUJD=") + c).has_value()) << "byte " << byte;
  }
  // The "-" and "_" of the URL-safe alphabet are not accepted in place of "+" and "/".
  EXPECT_FALSE(decode_update_chunk("QUJ-").has_value());
  EXPECT_FALSE(decode_update_chunk("QUJ_").has_value());
  EXPECT_FALSE(decode_update_chunk("\xc3\xbc").has_value());
}

TEST(DecodeUpdateChunk, RandomRoundTripsAgainstTheReferenceEncoder) {
  // The seed is fixed and the standard defines this generator's output, so a failing round number
  // points to the same input on the next run.
  std::mt19937 random(20261231);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 699, so empty input and each size of last group can come up.
    std::vector<std::uint8_t> bytes(random() % 700);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    std::string text = reference_base64(bytes);
    switch (round % 4) {
      case 0: break;
      // Padding dropped.
      case 1: text.erase(text.find_last_not_of('=') + 1); break;
      // White space sprinkled anywhere, as line-wrapped encoders write it and more.
      case 2:
        // The size is read again on each pass because every insertion makes the text one longer.
        // Empty text gets no white space.
        for (std::size_t at = random() % 80; at < text.size(); at += 1 + random() % 80) {
          text.insert(at, std::string(1, "\t\n\r "[random() % 4]));
        }
        break;
      // Anything at all after the padding, or after the end when there is none.
      case 3: text += "=" + std::string(random() % 9, static_cast<char>(random())); break;
    }
    const auto decoded = decode_update_chunk(text);
    ASSERT_TRUE(decoded.has_value()) << "round " << round;
    ASSERT_EQ(*decoded, bytes) << "round " << round << ": " << text;
  }
}

// The part after the last "/" or "\" is kept, characters other than the accepted ones are removed,
// and dots at both ends are then stripped. That order matters: "\xc3\xbc.deb" first becomes ".deb"
// and only then "deb". A name can end up empty, and its case is kept.
TEST(CleanInstallerName, Table) {
  struct Case {
    std::string filename;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"C:\\Users\\me\\Downloads\\Setup 1.2.EXE", "Setup1.2.EXE"},
      {"../../.bashrc", "bashrc"},
      {".deb", "deb"},
      {"..deb", "deb"},
      {"\xc3\xbc.deb", "deb"},
      {"updates/", ""},
      {"a\\b/", ""},
      {"velmo_1.2-3.AppImage", "velmo_1.2-3.AppImage"},
      {"a/b\\c.deb", "c.deb"},
      {"...x.msi...", "x.msi"},
      {"...", ""},
      {"", ""},
      {"so me\x01na;me.deb", "somename.deb"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_installer_name(c.filename), c.name) << c.filename;
  // Lengths near the bound come through whole; the begin command measures them.
  const std::string at_bound = std::string(124, 'a') + ".deb";
  EXPECT_EQ(clean_installer_name("dir/" + at_bound), at_bound);
  // 124 letters and the four of ".deb" make 128, the longest name the begin command takes.
  EXPECT_EQ(at_bound.size(), MAX_INSTALLER_NAME);
}

// The suffix includes its dot, so a bare "deb" has no kind. launch_way still answers
// OpenWithDesktop for such names, so its answer does not show that a name is supported; only
// installer_kind does.
TEST(InstallerKind, BySuffixWhateverTheCase) {
  struct Case {
    std::string name;
    std::optional<InstallerKind> kind;
    LaunchWay way;
  };
  const std::vector<Case> cases = {
      {"Setup1.2.EXE", InstallerKind::Exe, LaunchWay::RunWithInstallerFlags},
      {"x.msi", InstallerKind::Msi, LaunchWay::RunWithInstallerFlags},
      {"Velmo.AppImage", InstallerKind::AppImage, LaunchWay::MakeExecutableAndRun},
      {"v.appimage", InstallerKind::AppImage, LaunchWay::MakeExecutableAndRun},
      {"v.DeB", InstallerKind::Deb, LaunchWay::OpenWithDesktop},
      {"bashrc", std::nullopt, LaunchWay::OpenWithDesktop},
      {"deb", std::nullopt, LaunchWay::OpenWithDesktop},
      {"x.exe.zip", std::nullopt, LaunchWay::OpenWithDesktop},
      {"", std::nullopt, LaunchWay::OpenWithDesktop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installer_kind(c.name), c.kind) << c.name;
    EXPECT_EQ(launch_way(c.name), c.way) << c.name;
  }
}

// Halves round up, the result stops at 100, and a total of 0 means unknown and gives -1. 100 does
// not prove completeness: 199 of 200 is 99.5 and already shows 100. The UINT64_MAX row would
// overflow if the count were simply multiplied by 100 in 64 bits.
TEST(UpdatePercent, Table) {
  struct Case {
    std::uint64_t received;
    std::uint64_t total;
    std::int32_t percent;
  };
  const std::vector<Case> cases = {
      {1, 200, 1},  // 0.5 goes up
      {1, 3, 33},   {2, 3, 67},   {150, 100, 100}, {100, 100, 100}, {0, 100, 0},
      {0, 0, -1},   {5, 0, -1},   {199, 200, 100},  // 99.5 goes up
      {397, 400, 99}, {UINT64_MAX, 1, 100},
  };
  for (const Case& c : cases) EXPECT_EQ(update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

// The text is compared exactly because order counts: a default nlohmann::json object sorts its
// keys and would put "percent" first.
TEST(UpdateProgressPayload, CompactWithItsMembersInOrder) {
  EXPECT_EQ(update_progress_payload({512, 2048, 25}).dump(), R"({"received":512,"total":2048,"percent":25})");
  EXPECT_EQ(update_progress_payload({3, 0, -1}).dump(), R"({"received":3,"total":0,"percent":-1})");
  // The largest count must be written digit for digit, which a signed integer or a double could
  // not do.
  EXPECT_EQ(update_progress_payload({UINT64_MAX, UINT64_MAX, 100}).dump(),
            R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

// The lone byte 0xFF becomes U+FFFD, while the well-formed two-byte letter after it is kept.
TEST(TextWithReplacements, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(text_with_replacements("/tmp/velmo-update/a.deb"), "/tmp/velmo-update/a.deb");
  EXPECT_EQ(text_with_replacements("/t\xffmp/\xc3\xbc"), "/t\xef\xbf\xbdmp/\xc3\xbc");
}

}  // namespace
}  // namespace velmo::app
