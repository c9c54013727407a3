/*
 * Checks the semantic version parser against one table of texts it must accept and one it must
 * refuse, plus byte strings that need an explicit length or raw high bytes. Accepted texts are
 * compared with an expected value and then printed back, so parse_semantic_version and to_string
 * have to agree on one exact spelling.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "config/semver.h"

namespace {

using velmo::config::parse_semantic_version;
using velmo::config::SemanticVersion;

struct Good {
  const char* text;
  SemanticVersion expected;
};

TEST(SemanticVersion, AcceptsWellFormedVersions) {
  // Only the first hyphen after the patch number is a separator; later ones belong to the
  // identifiers. So "1.0.0--" yields the single identifier "-", and "1.2.3----RC-SNAPSHOT" yields
  // "---RC-SNAPSHOT".
  const Good cases[] = {
      {"1.1.0", {1, 1, 0, {}, {}}},
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"18446744073709551615.0.18446744073709551615", {UINT64_MAX, 0, UINT64_MAX, {}, {}}},
      {"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
      {"1.0.0-alpha.1.0.x-y", {1, 0, 0, {"alpha", "1", "0", "x-y"}, {}}},
      {"1.0.0-0A.is.legal", {1, 0, 0, {"0A", "is", "legal"}, {}}},
      {"1.0.0--", {1, 0, 0, {"-"}, {}}},
      {"1.0.0-rc-1+build-7", {1, 0, 0, {"rc-1"}, {"build-7"}}},
      {"1.0.0+001.sha.5114f85", {1, 0, 0, {}, {"001", "sha", "5114f85"}}},
      {"2.0.0-rc.1+build.123", {2, 0, 0, {"rc", "1"}, {"build", "123"}}},
      {"1.2.3----RC-SNAPSHOT.12.9.1--.12+788", {1, 2, 3, {"---RC-SNAPSHOT", "12", "9", "1--", "12"}, {"788"}}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semantic_version(c.text);
    // ASSERT rather than EXPECT: the lines below read value(), which a refused text doesn't have.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), c.expected) << c.text;
    // The round trip must be exact: "001" in the build part has to come back with its zeros, so
    // identifiers can't be reduced to numbers.
    EXPECT_EQ(velmo::config::to_string(parsed.value()), c.text);
  }
}

TEST(SemanticVersion, RejectsMalformedVersions) {
  const char* cases[] = {
      "",
      "1",
      "1.1",
      "1.1.0.0",
      "01.1.0",                       // leading zero
      "1.01.0",
      "1.1.00",
      "1.1.0-01",                     // leading zero in a numeric pre-release identifier
      "18446744073709551616.0.0",     // 2^64
      "1.99999999999999999999.0",
      "1.1.0-",                       // empty pre-release
      "1.1.0+",                       // empty build
      "1.1.0-alpha..1",               // empty identifier
      "1.1.0-alpha.",
      "1.1.0+build..1",
      "1.1.0-al_pha",                 // bad characters
      "1.1.0+bu!ld",
      "1.1.0-é",
      " 1.1.0",
      "1.1.0 ",
      "v1.1.0",
      "1.1.0\n",
      "+1.1.0",
      "-1.1.0",
      "1.-1.0",
      "1..0",
      "1.1.0+build+again",
      "1.1.a",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_semantic_version(text).ok()) << '"' << text << '"';
  }
}

TEST(SemanticVersion, RejectsEmbeddedNulAndHighBytes) {
  using namespace std::string_literals;
  // The s suffix keeps the length, so the parser gets six bytes ending in NUL. As a plain C string
  // the text would end at the NUL and read as the valid 1.1.0.
  EXPECT_FALSE(parse_semantic_version("1.1.0\0"s).ok());
  EXPECT_FALSE(parse_semantic_version("1.1\0.0"s).ok());
  EXPECT_FALSE(parse_semantic_version("1.1.0-\xff"s).ok());
  EXPECT_FALSE(parse_semantic_version("1.1.\xd9\xa1"s).ok());  // ARABIC-INDIC DIGIT ONE is no digit here
}

}  // namespace
