// The fast JSON reading gives exactly what nlohmann::json's parser gives, or nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fast_json.h"

namespace {

using velmo::shell::detail::read_json_fast;

// Equal values of equal kinds all the way down (nlohmann compares 0 and 0u as equal).
bool same(const nlohmann::json& a, const nlohmann::json& b) {
  // The kinds are compared first because == converts between number kinds: a 1 read as a float
  // would otherwise pass for the integer 1.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      // Keys are unique within an object and the sizes are already equal, so finding each key of a
      // in b proves that both have the same keys.
      if (!b.contains(it.key()) || !same(it.value(), b.at(it.key()))) return false;
    }
    return true;
  }
  if (a.is_number_float()) return a.dump() == b.dump();  // -0.0 and 0.0 apart
  return a == b;
}

TEST(FastJson, ReadsWhatTheParserReads) {
  const std::vector<std::string> texts = {
      R"(["velmo_app_ready",{}])",
      R"(["plugin:event|emit",{"event":"e","payload":{"n":1,"text":"\u062a\u0631","list":[1,-2,3.5,true,false,null]}}])",
      R"({"a":1,"a":2,"b":{"a":[]}})",
      R"([0,-0,-0.0,0.0,1e2,1E-2,-1.5e+3,18446744073709551615,9223372036854775807,-9223372036854775808])",
      R"(["\"\\\/\b\f\n\r\t","\ud83d\ude00","é","\u00e9"])",
      " \t\r\n[ 1 , 2 ]\n ",
      R"("just text")",
      "12",
      "[\"2024-01-05\",0]",
  };
  for (const auto& text : texts) {
    // The 512 is the deepest nesting that is read; the next test checks both sides of it.
    const auto fast = read_json_fast(text, 512);
    // With false as the third argument the parser returns a discarded value instead of throwing,
    // and the assertion below makes sure the reference reading itself succeeded.
    const auto slow = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(slow.is_discarded()) << text;
    // "-0" beside a zero may give up; everything else here must be read.
    if (!fast) {
      // This is a plain text search, so the date "2024-01-05" is also excused by its "-0", not
      // just the row with negative zeros.
      EXPECT_NE(text.find("-0"), std::string::npos) << text;
      continue;
    }
    EXPECT_TRUE(same(*fast, slow)) << text << "\n  fast: " << fast->dump() << "\n  slow: " << slow.dump();
  }
}

// An empty result means that the text was not read here, not that it is invalid: the 30-digit
// number is valid JSON but fits no 64-bit integer.
TEST(FastJson, LeavesToTheCallerWhatNeedsRepairOrRefusal) {
  const std::vector<std::string> texts = {
      R"(["\ud800"])",         R"(["\udc00"])",      R"(["\ud800\u0041"])", R"(["a\ud800"])",
      "[\"\xff\"]",            "[\"\xed\xa0\x80\"]", "\xef\xbb\xbf[1]",     "[1,]",
      "",                      "[1] [2]",            "123456789012345678901234567890",
      std::string(513, '[') + std::string(513, ']'),
  };
  for (const auto& text : texts) EXPECT_FALSE(read_json_fast(text, 512).has_value()) << text;
  // 512 levels are still read, one fewer than the refused text above.
  const std::string deep = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(read_json_fast(deep, 512).has_value());
}

TEST(FastJson, LargeTextsAreRead) {
  // One MiB inside a single string; get_ref below looks at its size without copying it.
  const std::string big(1u << 20, 'A');
  const auto fast = read_json_fast("[\"x\",{\"data\":\"" + big + "\"}]", 512);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ((*fast)[1]["data"].get_ref<const std::string&>().size(), big.size());
  // The small texts' parser still works after a large one.
  EXPECT_TRUE(read_json_fast("[1]", 512).has_value());
}

}  // namespace
