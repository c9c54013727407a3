// The window commands' pure rules: operation names, clamped sizes, labels and default titles.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/window_commands.h"

namespace velmo::app {
namespace {

// Matching is case-sensitive and nothing is trimmed or guessed: "Size", "close " and the prefix
// "frame" all select nothing, and so does the empty text.
TEST(WindowOp, SevenNamesComparedExactly) {
  struct Case {
    const char* op;
    std::optional<WindowOp> selected;
  };
  const std::vector<Case> cases = {
      {"size", WindowOp::Size},
      {"close", WindowOp::Close},
      {"front", WindowOp::Front},
      {"framed", WindowOp::Framed},
      {"frameless", WindowOp::Frameless},
      {"maximize", WindowOp::Maximize},
      {"fullscreen", WindowOp::Fullscreen},
      {"Size", std::nullopt},
      {"close ", std::nullopt},
      {" front", std::nullopt},
      {"frame", std::nullopt},
      {"maximise", std::nullopt},
      {"unmaximize", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_window_op(c.op), c.selected) << '"' << c.op << '"';
  // The explicit length of 5 makes the NUL part of the string. A comparison that stopped at the
  // NUL would take it for "size".
  EXPECT_EQ(parse_window_op(std::string("size\0", 5)), std::nullopt);
  // Pins the length of the text in bytes, so a rewording that changes the length fails here.
  EXPECT_EQ(UNKNOWN_OP_TEXT.size(), 28u);
}

// Each row goes through both functions. They share the default 1280x800 and the maximum 7680x4320
// and differ in the minimum: 320x240 for window_ctl_size, 480x360 for open_window_size.
TEST(WindowSizes, DefaultsAndBoundsOfBothCommands) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Opt = std::optional<double>;
  struct Case {
    const char* name;
    Opt width;
    Opt height;
    WindowSize ctl;
    WindowSize open;
  };
  // Width and height are settled apart from each other, so a lone width of 2000 gives 2000x800.
  // The bounds must be applied before the cut to an integer, because converting 1e300 to an int is
  // undefined in C++. NaN needs a check of its own, as every ordered comparison with it is false.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt, {1280, 800}, {1280, 800}},
      {"inside both ranges", Opt(1024), Opt(700), {1024, 700}, {1024, 700}},
      {"small width and height", Opt(100), Opt(100), {320, 240}, {480, 360}},
      {"300 wide is below only the further window's minimum", Opt(300), Opt(300), {320, 300}, {480, 360}},
      {"at the minimums", Opt(320), Opt(240), {320, 240}, {480, 360}},
      {"huge", Opt(10000), Opt(10000), {7680, 4320}, {7680, 4320}},
      {"at the maximums", Opt(7680), Opt(4320), {7680, 4320}, {7680, 4320}},
      {"negative and zero", Opt(-5), Opt(0), {320, 240}, {480, 360}},
      {"fractions cut", Opt(1000.9), Opt(600.5), {1000, 600}, {1000, 600}},
      {"only the width", Opt(2000), std::nullopt, {2000, 800}, {2000, 800}},
      {"beyond any integer", Opt(1e300), Opt(-1e300), {7680, 240}, {7680, 360}},
      {"infinite", Opt(inf), Opt(-inf), {7680, 240}, {7680, 360}},
      {"not a number counts as absent", Opt(nan), Opt(nan), {1280, 800}, {1280, 800}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_ctl_size(c.width, c.height), c.ctl) << c.name;
    EXPECT_EQ(open_window_size(c.width, c.height), c.open) << c.name;
  }
}

TEST(WindowLabel, KeepsAsciiLettersDigitsDashAndUnderscore) {
  const std::string allowed60 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  // The alphabet has 26 + 26 + 10 + 2 = 64 characters. With fewer than 60, substr would quietly
  // give a shorter text and the row below would no longer test what its name says.
  ASSERT_GE(allowed60.size(), 60u);
  struct Case {
    const char* name;
    std::optional<std::string> label;
    std::string made;
  };
  // Characters are filtered first, the rest is cut at 48, and the fallback "velmo-game" applies
  // when nothing is left. So 30 spaces and 50 z give 48 z, not 18.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "velmo-game"},
      {"empty", std::string(), "velmo-game"},
      {"spaces and a number sign", "Game Room #1", "GameRoom1"},
      {"kept as given", "velmo-skarn_2", "velmo-skarn_2"},
      {"60 allowed characters keep the first 48", allowed60.substr(0, 60), allowed60.substr(0, 48)},
      {"exactly 48", std::string(48, 'q'), std::string(48, 'q')},
      {"skipped characters don't count toward 48", std::string(30, ' ') + std::string(50, 'z'), std::string(48, 'z')},
      {"only slashes and spaces", "/ / /  ", "velmo-game"},
      {"colons and dots", "a:b.c", "abc"},
      {"non-ASCII skipped whole", "\u0628\u0627\u0632\u06cc-game\u00e9", "-game"},
      {"only non-ASCII", "\u062a\u0631\u0648\u0648\u0644\u0627", "velmo-game"},
      {"control characters and NUL", std::string("a\0b\tc\n", 6), "abc"},
      {"main stays main", "main", "main"},
  };
  for (const Case& c : cases) EXPECT_EQ(window_label(c.label), c.made) << c.name;
}

// Only an absent title gets the default; an empty one stays empty.
TEST(WindowTitle, GivenTitleElseThePlatformsPersianName) {
  // The platform's name, not the app's own Persian title of the main window.
  EXPECT_EQ(default_window_title(std::nullopt), "\u0648\u0644\u0645\u0648");
  EXPECT_NE(default_window_title(std::nullopt), std::string(PERSIAN_TITLE));
  EXPECT_EQ(default_window_title(std::string()), "");
  EXPECT_EQ(default_window_title(std::string("Game \u0628\u0627\u0632\u06cc")), "Game \u0628\u0627\u0632\u06cc");
}

}  // namespace
}  // namespace velmo::app
