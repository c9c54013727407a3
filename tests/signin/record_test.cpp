// The shared record's rules, its JSON text and the reader of stored texts.
#include <gtest/gtest.h>

#include "record_printer.h"
#include "shared_signin/record.h"
#include "shared_signin/state.h"

using namespace velmo::signin;

namespace {

// Pins what counts as a valid record, how it is written as JSON and which stored texts read back.
// Two tables drive the parameterised tests: one feeds ids and tokens to make_shared_record, the
// other feeds texts to parse_shared_record and compares the whole result, where an empty optional
// means refusal. The writer tests compare exact text, and one sends a made record through writer
// and reader.
const std::string kToken = "rt_0123456789abcdef";  // 19 valid bytes
const std::string kId = "user_42";

// Each refused row pairs one bad value with one good one, so a failure points at a single rule.
struct RuleCase {
  const char* name;
  // Test names show the case's name, not its bytes.
  friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
  std::string user_id;
  std::string token;
  bool valid;
};

class MakeRecordTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(MakeRecordTest, AppliesRules) {
  const auto& c = GetParam();
  // The clock readings before and after the call bracket the stamp, so the test needs no fixed
  // time.
  const std::int64_t before = now_ms();
  const auto record = make_shared_record(c.user_id, c.token);
  ASSERT_EQ(record.has_value(), c.valid);
  if (record) {
    EXPECT_EQ(record->v, 1);
    EXPECT_EQ(record->user_id, c.user_id);
    EXPECT_EQ(record->refresh_token, c.token);
    EXPECT_GE(record->updated_at, before);
    EXPECT_LE(record->updated_at, now_ms());
  }
}

// The lengths sit on both sides of a limit: 64 and 65 bytes for an id, 15 and 16, then 4096 and
// 4097 for a token. Rows with a bad token byte are 17 bytes long, so length can't be the reason
// for refusal. The lambda makes each name part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeRecordTest,
    ::testing::Values(
        RuleCase{"IdOf64Bytes", std::string(64, 'a'), kToken, true},
        RuleCase{"IdOf65Bytes", std::string(65, 'a'), kToken, false},
        RuleCase{"IdEmpty", "", kToken, false},
        RuleCase{"IdWithFullStop", "a.b", kToken, false},
        RuleCase{"IdWithSpace", "a b", kToken, false},
        RuleCase{"IdAllAllowedBytes", "AZaz09_-", kToken, true},
        RuleCase{"IdNonAscii", "\xc3\xa9", kToken, false},
        RuleCase{"TokenOf15Bytes", kId, std::string(15, 'a'), false},
        RuleCase{"TokenOfSixteenHyphens", kId, std::string(16, '-'), true},
        RuleCase{"TokenOf4096Bytes", kId, std::string(4096, 'x'), true},
        RuleCase{"TokenOf4097Bytes", kId, std::string(4097, 'x'), false},
        RuleCase{"TokenWithComma", kId, "abcdefghijklmno,p", false},
        RuleCase{"TokenWithPercent", kId, "abcdefghijklmno%p", false},
        RuleCase{"TokenAllAllowedBytes", kId, "AZaz09+-./=_~AZaz", true},
        RuleCase{"TokenWithSpace", kId, "abcdefgh ijklmnop", false},
        RuleCase{"TokenEmpty", kId, "", false}),
    [](const auto& named) { return std::string(named.param.name); });

// Empty text has no bad byte, yet make_shared_record refuses an empty token, so passing this check
// alone doesn't make a token valid.
TEST(BadTokenByte, FindsTheFirstBadByte) {
  EXPECT_FALSE(has_bad_token_byte(""));
  EXPECT_FALSE(has_bad_token_byte("AZaz09+-./=_~"));
  for (const char* bad : {",", "%", " ", "\"", "\\", "\x7f", "\x80", "\xff", "a\nb", "\t"}) {
    // Going through unsigned char prints 0xff as 255, not as -1 where char is signed.
    EXPECT_TRUE(has_bad_token_byte(bad)) << "byte " << static_cast<int>(static_cast<unsigned char>(bad[0]));
  }
  // The explicit length keeps the zero byte; built from the bare literal, the string would end at
  // abc and hold no bad byte.
  EXPECT_TRUE(has_bad_token_byte(std::string("abc\0def", 7)));
}

TEST(RecordJson, MembersInFieldOrderWithoutSpaces) {
  const SharedRecord record{1, "u1", kToken, 5};
  EXPECT_EQ(record.to_json(), R"({"v":1,"user_id":"u1","refresh_token":"rt_0123456789abcdef","updated_at":5})");
  const SharedRecord negative{1, "u1", "a/b+c=d~e.f_g-hij", -12};
  EXPECT_EQ(negative.to_json(), R"({"v":1,"user_id":"u1","refresh_token":"a/b+c=d~e.f_g-hij","updated_at":-12})");
}

TEST(RecordJson, EscapesTextsAsJsonStrings) {
  const SharedRecord odd{7, std::string("q\"b\\\b\f\n\r\t\x01\x1f", 11), "\xc3\xa9/", 0};
  EXPECT_EQ(odd.to_json(),
            "{\"v\":7,\"user_id\":\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\",\"refresh_token\":\"\xc3\xa9/\","
            "\"updated_at\":0}");
}

TEST(RecordJson, MadeRecordReadsBack) {
  const auto record = make_shared_record(kId, kToken);
  // Needed before the dereference below, which is undefined on an empty optional.
  ASSERT_TRUE(record);
  EXPECT_EQ(parse_shared_record(record->to_json()), record);
}

struct ReadCase {
  const char* name;
  // Test names show the case's name, not its bytes.
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
  std::string text;
  std::optional<SharedRecord> expected;
};

const std::string kValidObject =
    R"({"v":1,"user_id":"user_42","refresh_token":"rt_0123456789abcdef","updated_at":1767225600000})";
// Built from kId and kToken at start-up; objects like these in one source file are initialised in
// the order they are defined, so those two must stay above.
const SharedRecord kValidRecord{1, kId, kToken, 1767225600000};
// An object with no updated_at member, or an array of three, reads with time 0.
const SharedRecord kUndated{1, kId, kToken, 0};

class ReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderTest, ReadsStoredText) { EXPECT_EQ(parse_shared_record(GetParam().text), GetParam().expected); }

// The version must be the integer 1: 257 would pass for 1 if it were cut to a byte before the
// check. A repeated known member is refused even when both values agree, while an unknown one may
// repeat. An array holds version, id, token and, optionally, the time. 9223372036854775808 is one
// more than a signed 64-bit value can hold. JSON's own white space may surround the value, but a
// no-break space or byte order mark may not. Truncated keeps 20 bytes, which end inside the user
// id.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderTest,
    ::testing::Values(
        ReadCase{"FullObject", kValidObject, kValidRecord},
        ReadCase{"MembersInOtherOrderWithoutTime",
                 R"({"user_id":"user_42","refresh_token":"rt_0123456789abcdef","v":1})", kUndated},
        ReadCase{"ExtraMemberHoldingArray",
                 R"({"user_id":"user_42","refresh_token":"rt_0123456789abcdef","v":1,"extra":[1,{"a":null}]})",
                 kUndated},
        ReadCase{"ExtraMemberRepeated",
                 R"({"x":1,"x":2,"user_id":"user_42","refresh_token":"rt_0123456789abcdef","v":1})", kUndated},
        ReadCase{"VersionTwo", R"({"user_id":"user_42","refresh_token":"rt_0123456789abcdef","v":2})", std::nullopt},
        ReadCase{"VersionAsFraction", R"({"user_id":"user_42","refresh_token":"rt_0123456789abcdef","v":1.0})",
                 std::nullopt},
        ReadCase{"VersionAsExponent", R"({"user_id":"user_42","refresh_token":"rt_0123456789abcdef","v":1e0})",
                 std::nullopt},
        ReadCase{"VersionAsString", R"({"user_id":"user_42","refresh_token":"rt_0123456789abcdef","v":"1"})",
                 std::nullopt},
        ReadCase{"VersionOutOfByteRange",
                 R"({"user_id":"user_42","refresh_token":"rt_0123456789abcdef","v":257})", std::nullopt},
        ReadCase{"VersionRepeated", R"({"v":1,"user_id":"user_42","refresh_token":"rt_0123456789abcdef","v":1})",
                 std::nullopt},
        ReadCase{"UserIdRepeated",
                 R"({"v":1,"user_id":"user_42","user_id":"user_42","refresh_token":"rt_0123456789abcdef"})",
                 std::nullopt},
        ReadCase{"MissingVersion", R"({"user_id":"user_42","refresh_token":"rt_0123456789abcdef"})", std::nullopt},
        ReadCase{"MissingToken", R"({"v":1,"user_id":"user_42"})", std::nullopt},
        ReadCase{"TimeAsFraction",
                 R"({"v":1,"user_id":"user_42","refresh_token":"rt_0123456789abcdef","updated_at":1.5})",
                 std::nullopt},
        ReadCase{"TimeBeyondSigned64",
                 R"({"v":1,"user_id":"user_42","refresh_token":"rt_0123456789abcdef","updated_at":9223372036854775808})",
                 std::nullopt},
        ReadCase{"TimeNegative",
                 R"({"v":1,"user_id":"user_42","refresh_token":"rt_0123456789abcdef","updated_at":-3})",
                 SharedRecord{1, kId, kToken, -3}},
        ReadCase{"TimeNull", R"({"v":1,"user_id":"user_42","refresh_token":"rt_0123456789abcdef","updated_at":null})",
                 std::nullopt},
        ReadCase{"EscapedStringsDecoded",
                 R"({"v":1,"user_id":"user\u005f42","refresh_token":"rt_0123456789abcdef"})", kUndated},
        ReadCase{"IdBreaksRule", R"({"v":1,"user_id":"a.b","refresh_token":"rt_0123456789abcdef"})", std::nullopt},
        ReadCase{"TokenTooShort", R"({"v":1,"user_id":"user_42","refresh_token":"short"})", std::nullopt},
        ReadCase{"ArrayOfThree", R"([1,"user_42","rt_0123456789abcdef"])", kUndated},
        ReadCase{"ArrayOfFour", R"([1,"user_42","rt_0123456789abcdef",99])", SharedRecord{1, kId, kToken, 99}},
        ReadCase{"ArrayOfFive", R"([1,"user_42","rt_0123456789abcdef",1,2])", std::nullopt},
        ReadCase{"ArrayOfTwo", R"([1,"user_42"])", std::nullopt},
        ReadCase{"ArrayWrongTypes", R"(["1","user_42","rt_0123456789abcdef"])", std::nullopt},
        ReadCase{"LeadingWhiteSpace", " \t\r\n" + kValidObject, kValidRecord},
        ReadCase{"TrailingLineFeed", kValidObject + "\n", kValidRecord},
        ReadCase{"LeadingByteOrderMark", "\xEF\xBB\xBF" + kValidObject, std::nullopt},
        ReadCase{"ByteOrderMarkAfterSpace", " \xEF\xBB\xBF" + kValidObject, std::nullopt},
        ReadCase{"TrailingText", kValidObject + "x", std::nullopt},
        ReadCase{"TrailingSecondValue", kValidObject + " {}", std::nullopt},
        ReadCase{"TrailingNoBreakSpace", kValidObject + "\xc2\xa0", std::nullopt},
        ReadCase{"StringValue", R"("user_42")", std::nullopt},
        ReadCase{"Null", "null", std::nullopt},
        ReadCase{"Empty", "", std::nullopt},
        ReadCase{"NotJson", "v=1;user_id=user_42", std::nullopt},
        ReadCase{"Truncated", kValidObject.substr(0, 20), std::nullopt}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(EntryIds, AreTheSharedItemsNames) {
  const SigninEntryIds ids = signin_entry_ids();
  EXPECT_EQ(ids.service_name, "ir.velmo.desktop.signin");
  // The count is 20 letters and three dots; a rename to another length must change this line as
  // well.
  EXPECT_EQ(ids.service_name.size(), 23u);
  EXPECT_EQ(ids.user_name, "shared");
}

}  // namespace
