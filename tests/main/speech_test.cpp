// The speech commands' pure rules: the rate and language arguments, the cut at 400 scalar values
// and the White_Space test that decides whether anything runs at all.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/speech.h"

namespace velmo::app {
namespace {

using Args = std::vector<std::string>;

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SpeechRate, SinglePrecisionHalvesAwayFromZeroAndNeverMinusZero) {
  struct Case {
    std::optional<double> rate;
    const char* argument;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "0"}, {0.0, "-90"}, {-1.0, "-90"}, {0.05, "-90"}, {0.1, "-90"}, {0.25, "-75"},
      {0.5, "-50"},
      // In single precision (0.995 - 1) * 100 is just above -0.5 and (1.005 - 1) * 100 just below
      // 0.5: both round to zero, written "0" (doubles would give "-1" for 0.995).
      {0.995, "0"}, {1.0, "0"}, {1.005, "0"}, {1.5, "50"}, {2.0, "100"}, {3.0, "100"},
      // Halves go away from zero: 1.125 and 0.875 are exact in single precision.
      {1.125, "13"}, {0.875, "-13"},
      // Far outside the range, on either side.
      {1e300, "100"}, {-1e300, "-90"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rate_argument(c.rate), c.argument) << (c.rate ? std::to_string(*c.rate) : "absent");
  }
}

TEST(SpeechLanguage, PartBeforeTheFirstDashOrUnderscore) {
  struct Case {
    std::optional<std::string> lang;
    std::optional<std::string> argument;
  };
  const std::vector<Case> cases = {
      {"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"}, {"", ""}, {"-x", ""}, {"_x", ""},
      {"zh_Hant-TW", "zh"}, {" En-us", " En"},
      // Null and absent both read as no language: no "-l" at all.
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(language_argument(c.lang), c.argument) << c.lang.value_or("<none>");
}

TEST(SpeechArguments, CutAt400ScalarValuesAndSkipOnlyWhiteSpace) {
  const std::string letters400 = repeat("a", 400);
  // U+1F600 is four bytes in UTF-8 and two UTF-16 units: 400 of them are passed whole.
  const std::string astral400 = repeat("\xF0\x9F\x98\x80", 400);
  const std::string persian = repeat("\xD8\xB3", 400);  // U+0633, two bytes each
  struct Case {
    const char* name;
    std::string text;
    std::optional<Args> args;
  };
  const std::vector<Case> cases = {
      {"401 letters: the first 400", letters400 + "b", Args{"-r", "0", "--", letters400}},
      {"400 values outside the BMP, whole", astral400, Args{"-r", "0", "--", astral400}},
      {"two-byte letters cut by values", persian + "\xD8\xB3", Args{"-r", "0", "--", persian}},
      {"400 spaces, then a letter: nothing runs", repeat(" ", 400) + "a", std::nullopt},
      {"spaces kept at both ends", "  salam \n", Args{"-r", "0", "--", "  salam \n"}},
      {"a leading dash after the end of options", "-h", Args{"-r", "0", "--", "-h"}},
      {"empty", "", std::nullopt},
      {"spaces and line breaks", " \n\r\t \n", std::nullopt},
      // No-break space, ideographic space and the line separator are White_Space too.
      {"Unicode white space", "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", std::nullopt},
      // Zero-width space is not White_Space: it is passed on.
      {"zero-width space", "\xE2\x80\x8B", Args{"-r", "0", "--", "\xE2\x80\x8B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(speak_arguments(c.text, std::nullopt, std::nullopt), c.args) << c.name;
}

TEST(SpeechArguments, RateThenLanguageThenEndOfOptions) {
  EXPECT_EQ(speak_arguments("hi", std::string("en-US"), 1.5), (Args{"-r", "50", "-l", "en", "--", "hi"}));
  EXPECT_EQ(speak_arguments("hi", std::string(""), std::nullopt), (Args{"-r", "0", "-l", "", "--", "hi"}));
  EXPECT_EQ(speak_arguments("hi", std::nullopt, 0.25), (Args{"-r", "-75", "--", "hi"}));
}

}  // namespace
}  // namespace velmo::app
